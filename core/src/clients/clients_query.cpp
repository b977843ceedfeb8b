/*
 * Turns the payload's `query` member into a ClientsQuery and decides whether one cached entry
 * belongs in the result. Both accepted shapes, object and array, end in read_query_value, which
 * works by slot number; an object key is first looked up in kQueryKeys to get its slot. Page and
 * size are taken as sent, with no range check here.
 */
#include "clients/clients_query.h"

#include <array>

#include "store/request_field.h"

namespace hesto {
namespace {

// The slot is both the index in kQueryKeys and the position in the array form, so the cases must
// keep that order. Callers pass only 0 to 4; the default case is slot 4.
JsonResult<void> read_query_value(std::size_t slot, const JsonValue& value, ClientsQuery& query) {
  switch (slot) {
    case 0: {
      HESTO_TRY_ASSIGN(query.search, read_string(value));
      break;
    }
    case 1: {
      HESTO_TRY_ASSIGN(query.state, read_string(value));
      break;
    }
    case 2: {
      HESTO_TRY_ASSIGN(query.page, read_int64(value));
      break;
    }
    case 3: {
      HESTO_TRY_ASSIGN(query.size, read_int64(value));
      break;
    }
    default: {
      HESTO_TRY_ASSIGN(query.matches, read_bool(value));
      break;
    }
  }
  return {};
}

constexpr std::array<std::string_view, 5> kQueryKeys = {"search", "state", "page", "size", "matches"};

JsonResult<ClientsQuery> read_query(const JsonValue* value) {
  ClientsQuery query;
  if (value == nullptr) return missing_field("query");
  if (value->is_object()) {
    for (const auto& [key, member] : object_members(*value)) {
      // The table's size stands for "not found", since no real slot has that value.
      std::size_t slot = kQueryKeys.size();
      for (std::size_t i = 0; i < kQueryKeys.size(); ++i)
        if (kQueryKeys[i] == key) slot = i;
      if (slot == kQueryKeys.size()) {
        return JsonError{JsonErrorCategory::Data,
                         "unknown field `" + key + "`, expected one of `search`, `state`, `page`, `size`, `matches`"};
      }
      HESTO_TRY(read_query_value(slot, member, query));
    }
    return query;
  }
  if (value->is_array()) {
    // Without this limit a sixth value would reach the default case above and overwrite `matches`.
    if (value->size() > kQueryKeys.size()) {
      return JsonError{JsonErrorCategory::Data, "invalid length 6, expected struct ClientsQuery with 5 elements"};
    }
    // A shorter array leaves the rest at their defaults: ["","active"] keeps page 1 and size 10.
    for (std::size_t i = 0; i < value->size(); ++i) HESTO_TRY(read_query_value(i, (*value)[i], query));
    return query;
  }
  return invalid_type(*value, "struct ClientsQuery");
}

}  // namespace

Result<ClientsQuery> parse_clients_query(const JsonValue& payload) {
  auto query = read_query(find_member(payload, "query"));
  if (!query.ok()) return request_field_error("query", query.error());
  return std::move(query).value();
}

// The comparison is exact, so "Active" with a capital gives Ended.
ClientStateFilter client_state_filter(std::string_view state) {
  if (state == "all") return ClientStateFilter::All;
  if (state == "active") return ClientStateFilter::Active;
  return ClientStateFilter::Ended;
}

bool client_entry_passes_filter(const PreparedQuery& query, ClientStateFilter filter, const ClientEntry& entry) {
  if (!query.text.empty() && !search_query_matches(query, entry.search_text, entry.phone_form)) return false;
  switch (filter) {
    case ClientStateFilter::All: return true;
    case ClientStateFilter::Active: return entry.active;
    case ClientStateFilter::Ended: return !entry.active;
  }
  // Reached only with a value outside the enumerators; such a filter lets nothing through.
  return false;
}

}  // namespace hesto
