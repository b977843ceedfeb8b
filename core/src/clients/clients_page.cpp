/*
 * Answers a page of the clients list and the twin lookup for one phone. Both load the cached list,
 * work on positions within it, parse stored texts for the reply and put the list back as their
 * last step. An error on the way returns early, which drops the list and any index taken out, so
 * the next use reads them again.
 */
#include "clients/clients_page.h"

#include <algorithm>
#include <utility>

#include "clients/client_twins.h"
#include "clients/client_record.h"
#include "store/validation_error.h"

namespace hesto {
namespace {

Result<ReplyValue> parse_stored(const ClientEntry& entry) {
  auto parsed = parse_json(entry.stored_text, client_text_parse_options());
  if (!parsed.ok()) return validation_error(parsed.error());
  return ReplyValue(std::move(parsed).value());
}

}  // namespace

Result<ReplyValue> answer_clients_page(Connection& connection, ClientsCacheSlots& slots, const ClientsQuery& query) {
  HESTO_TRY_ASSIGN(std::vector<ClientEntry> list, load_clients_cache(connection, slots));
  std::optional<MatchIndexWithCount> index;
  if (query.matches) {
    // Has to run before the matches are counted, because a rebuild empties the outcomes in `list`.
    HESTO_TRY_ASSIGN(index, ensure_match_index(connection, slots, list));
  }

  const std::int64_t size = std::clamp<std::int64_t>(query.size, 1, 100);
  const PreparedQuery prepared = prepare_search_query(query.search);
  const ClientStateFilter filter = client_state_filter(query.state);

  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (client_entry_passes_filter(prepared, filter, list[i])) kept.push_back(i);
  }
  const auto found = static_cast<std::int64_t>(kept.size());
  // Rounds up: 25 found at size 10 gives 34 / 10 = 3 pages, and page 7 becomes page 3 with
  // positions 20 to 24. With none found there is still one page, with no rows.
  const std::int64_t pages = std::max<std::int64_t>(1, (found + size - 1) / size);
  const std::int64_t page = query.page <= 1 ? 1 : std::min(query.page, pages);
  const auto first = static_cast<std::size_t>((page - 1) * size);
  const std::size_t last = std::min(kept.size(), first + static_cast<std::size_t>(size));

  std::vector<std::pair<std::size_t, std::size_t>> twins;
  for (std::size_t k = first; k < last; ++k) {
    // Twins are looked up just for ended requests on this page, but searched in the whole list, so
    // a twin may be one the filter left out.
    if (list[kept[k]].active) continue;
    if (auto pair = find_page_row_twin(list, kept[k])) twins.push_back(*pair);
  }

  ReplyValue answer = ReplyValue::object();
  answer["matched"] = nullptr;
  answer["matchError"] = nullptr;
  if (index) {
    // Counts over the whole list, not just the entries that passed the filter.
    MatchCount count = count_matched_requests(list, index->index);
    if (count.matched) answer["matched"] = *count.matched;
    if (count.error) answer["matchError"] = std::move(*count.error);
  }

  ReplyValue rows = ReplyValue::array();
  for (std::size_t k = first; k < last; ++k) {
    HESTO_TRY_ASSIGN(ReplyValue row, parse_stored(list[kept[k]]));
    rows.push_back(std::move(row));
  }
  ReplyValue twin_map = ReplyValue::object();
  for (const auto& [row, twin] : twins) {
    HESTO_TRY_ASSIGN(ReplyValue value, parse_stored(list[twin]));
    twin_map[list[row].id] = std::move(value);
  }

  answer["total"] = static_cast<std::int64_t>(list.size());
  answer["found"] = found;
  answer["page"] = page;
  answer["rows"] = std::move(rows);
  answer["twins"] = std::move(twin_map);
  // Must come after the last use of `list`, since the positions in `kept` and `twins` point into
  // it.
  put_back_clients_cache(connection, slots, std::move(list), std::move(index));
  return answer;
}

Result<ReplyValue> answer_client_twin(Connection& connection, ClientsCacheSlots& slots, std::string_view id,
                                      std::string_view phone) {
  HESTO_TRY_ASSIGN(std::vector<ClientEntry> list, load_clients_cache(connection, slots));
  // Stays null when no twin exists.
  ReplyValue answer = nullptr;
  if (auto twin = find_open_twin(list, id, phone_match_key(phone))) {
    HESTO_TRY_ASSIGN(answer, parse_stored(list[*twin]));
  }
  // This lookup did not take the index, so passing none leaves the stored one in its slot.
  put_back_clients_cache(connection, slots, std::move(list), std::nullopt);
  return answer;
}

}  // namespace hesto
