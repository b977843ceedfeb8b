/*
 * Answers a finance page request from rows kept between requests. finance_page checks access, asks
 * which deals changed, and then reloads all rows or rereads just the changed ones. It reuses the
 * last computed page if the query and rows are the same, and finally loads the full deals that the
 * page names. Row order by descending sort_key must survive every refresh, because paging and the
 * focus search depend on it.
 */
#include "deals/finance_page.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "deals/deal_operations.h"
#include "deals/deal_scan.h"
#include "service/backend.h"
#include "store/change_tracking.h"
#include "store/storage_error.h"
#include "store/validation_error.h"

namespace hesto {

namespace {

constexpr std::size_t kIncrementalLimit = 256;

// The row of a stored deal text: the quick scan for the texts this program
// writes, the full deal reader for any other.
Result<FinanceRow> row_from_stored(std::string_view text, std::int64_t sort_key) {
  // Both ways must end in an equivalent row, since rows from either are mixed in one list.
  if (auto figures = scan_stored_deal(text)) return build_finance_row(*figures, sort_key);
  auto deal = parse_deal_json(text);
  if (!deal.ok()) return validation_error(deal.error());
  return build_finance_row(deal.value(), sort_key);
}

// Replaces the rows of the changed deals by their current state. The rows
// left in place stay in order, so the rows read again are sorted on their own
// and merged in: the same order as a stable sort of the whole list.
Status refresh_rows(Backend& backend, std::vector<FinanceRow>& rows, const std::vector<std::string>& changed) {
  // The views point into `changed`, which must stay unmodified while the set is in use.
  const std::set<std::string_view> gone(changed.begin(), changed.end());
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const FinanceRow& row) { return gone.count(row.deal_id) != 0; }),
             rows.end());
  // Rows from this index on are the ones read again; those before it are still sorted.
  const std::size_t kept = rows.size();
  for (const std::string& id : changed) {
    HESTO_STORE_TRY_ASSIGN(Statement st,
                           backend.store.prepare_cached("SELECT data, sort_key FROM deals WHERE id = ?1"));
    HESTO_STORE_TRY(st.bind_text(1, id));
    HESTO_STORE_TRY_ASSIGN(const bool found, st.step());
    // A deleted deal was already erased above, so skipping it here removes it for good.
    if (!found) continue;
    HESTO_STORE_TRY_ASSIGN(const std::string text, st.column_text(0));
    HESTO_STORE_TRY_ASSIGN(const std::int64_t sort_key, st.column_int64(1));
    HESTO_TRY_ASSIGN(FinanceRow row, row_from_stored(text, sort_key));
    rows.push_back(std::move(row));
  }
  std::vector<FinanceRow> fresh(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(kept)),
                                std::make_move_iterator(rows.end()));
  // Cuts off the moved-from elements left behind when `fresh` took their contents.
  rows.resize(kept);
  sort_finance_rows(fresh);
  merge_finance_rows(rows, std::move(fresh));
  return ok_status();
}

}  // namespace

Result<std::vector<FinanceRow>> load_all_finance_rows(Backend& backend) {
  // This order is what merge_finance_rows later relies on for the kept rows.
  HESTO_STORE_TRY_ASSIGN(Statement st, backend.store.prepare("SELECT data, sort_key FROM deals ORDER BY sort_key DESC"));
  std::vector<FinanceRow> rows;
  while (true) {
    HESTO_STORE_TRY_ASSIGN(const bool more, st.step());
    if (!more) break;
    HESTO_STORE_TRY_ASSIGN(const std::string text, st.column_text(0));
    HESTO_STORE_TRY_ASSIGN(const std::int64_t sort_key, st.column_int64(1));
    HESTO_TRY_ASSIGN(FinanceRow row, row_from_stored(text, sort_key));
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<ReplyValue> finance_page(Backend& backend, std::optional<FinanceCache>& cache_slot, const FinanceQuery& query) {
  HESTO_TRY(require_session_access(backend, kScopeFinance, /*refresh=*/false));
  HESTO_TRY_ASSIGN(const auto changes, track_table_changes(backend.store, "deals", "deal"));
  // The cache is taken out of its slot before any work. A failed refresh then leaves the slot
  // empty, and half-updated rows are never served.
  std::optional<FinanceCache> cache = std::move(cache_slot);
  cache_slot.reset();
  // With 256 changes the rows are still refreshed one by one; 257 cause a full read.
  if (!cache || !changes || changes->size() > kIncrementalLimit) {
    HESTO_TRY_ASSIGN(std::vector<FinanceRow> rows, load_all_finance_rows(backend));
    cache.emplace();
    cache->rows = std::move(rows);
  } else if (!changes->empty()) {
    // The last page was computed from the old rows, so the same query must be computed again.
    cache->last.reset();
    HESTO_TRY(refresh_rows(backend, cache->rows, *changes));
  }
  if (!cache->last || !(cache->last->query == query))
    cache->last = FinanceCache::Last{query, build_finance_page(cache->rows, query)};
  // A copy, because the cache is moved away next while `build` is taken apart for the answer.
  FinancePageBuild build = cache->last->build;
  // Inside a transaction the rows may include changes that are later rolled back, so they are not
  // kept and the next request reads everything again.
  if (!backend.store.in_transaction()) cache_slot = std::move(cache);

  ReplyValue rows = ReplyValue::array();
  // Follows the order of page_ids, which keeps the deals in page order.
  for (const std::string& id : build.page_ids) {
    HESTO_TRY_ASSIGN(ReplyValue deal, load_deal(backend, id));
    rows.push_back(std::move(deal));
  }
  ReplyValue focus;
  if (build.focus_id) {
    HESTO_TRY_ASSIGN(focus, load_deal(backend, *build.focus_id));
  }
  ReplyValue answer = std::move(build.answer);
  answer["rows"] = std::move(rows);
  answer["focus"] = std::move(focus);
  return answer;
}

// The query is parsed first, so a malformed one returns its error without touching the cache.
Result<ReplyValue> handle_finance_page(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(const FinanceQuery query, parse_finance_query(payload));
  return finance_page(backend, backend.rooms.get<FinanceRoomState>().cache, query);
}

}  // namespace hesto
