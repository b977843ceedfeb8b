// The clients page and the same-phone check over the cached clients list.
//
// Both read only. They take the list (and, for the page's count, the match
// index) out of the room's slots, bring them up to date, answer from them and
// put them back when the connection has no open transaction.
#pragma once

#include <string_view>

#include "clients/clients_cache.h"
#include "clients/clients_query.h"
#include "json/json_writer.h"
#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

// One page: {found, matchError, matched, page, rows, total, twins}. Rows and
// twins are the stored request texts parsed; twins maps the id of each ended
// request on the page that has an open twin (looked for in the whole list)
// to that twin. `matched` is the count of open requests with a same-period
// fit when the query asks for it; an amount that does not read ends the count
// and its message is `matchError`. Failures: those of load_clients_cache and
// ensure_match_index, and VALIDATION_ERROR for a page row or twin whose text
// does not parse; the taken caches are then dropped.
// Requires: the backend mutex is held; the session was checked.
Result<ReplyValue> answer_clients_page(Connection& connection, ClientsCacheSlots& slots, const ClientsQuery& query);

// The stored request of another open request with the same phone key, parsed,
// or null.
// Requires: the backend mutex is held; the session was checked.
Result<ReplyValue> answer_client_twin(Connection& connection, ClientsCacheSlots& slots, std::string_view id,
                                      std::string_view phone);

}  // namespace hesto
