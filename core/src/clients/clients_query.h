// The query of the clients page and its filter: which requests a page call
// shows, in which state, and how the search text is tested.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clients/client_entry.h"
#include "json/json_reader.h"
#include "text/search_text.h"
#include "base/result.h"

namespace hesto {

struct ClientsQuery {
  std::string search{};
  std::string state = "all";
  std::int64_t page = 1;
  std::int64_t size = 10;
  bool matches = false;

  bool operator==(const ClientsQuery&) const = default;
};

// The payload member `query`: an object with any of the keys search, state,
// page, size, matches (no other key), or an array of at most five values in
// that order; missing values take their defaults. search and state are texts,
// matches a boolean, page and size whole JSON numbers in the signed 64-bit
// range. Anything else, a missing `query` included, writes the WARN line
// "invalid request field query: …" and is VALIDATION_ERROR "بيانات الطلب غير
// صالحة: غير محدد".
Result<ClientsQuery> parse_clients_query(const JsonValue& payload);

enum class ClientStateFilter { All, Active, Ended };

// "all" gives All, "active" Active, any other text (an empty one too) Ended.
ClientStateFilter client_state_filter(std::string_view state);

// The search (search_query_matches of text/search_text.h, when the
// query's folded text is not empty) and the state.
bool client_entry_passes_filter(const PreparedQuery& query, ClientStateFilter filter, const ClientEntry& entry);

}  // namespace hesto
