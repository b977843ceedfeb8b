// The clients list and the match index as the back end keeps them between
// operations, and how both are brought up to date from the store.
//
// The list follows table `clients` through the change tracking "client" of
// the store connection: only the requests written since the previous look
// are read and prepared again (at most kClientRefreshLimit of them, one by
// one with a cached statement); more changes, a new connection or a lost list
// mean one full ordered read. The index follows table `properties` through
// the listing write count: it is built again only after a property row was
// written, and then every request's outcome is emptied.
//
// Both are taken out of their slots for the length of an operation and put
// back by the operation at its end, and only when the connection has no open
// transaction: a failure part-way, or a list read inside an unfinished
// transaction, leaves the slots empty and the next use reloads everything.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "clients/client_entry.h"
#include "clients/client_matching.h"
#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

// Above this many changed requests a refresh reads the whole table instead.
inline constexpr std::size_t kClientRefreshLimit = 256;

// The clients room's state kept in the Backend; everything starts empty.
struct ClientsCacheSlots {
  std::optional<std::vector<ClientEntry>> clients;
  std::optional<ClientMatchIndex> match_index;
  std::optional<std::int64_t> match_index_writes;
};

// The up-to-date list, ordered by sort_key highest first, taken out of
// `slots.clients` (which is left empty; the caller puts the list back). A
// failure of the change query is answered before the slot is touched; any
// later failure (storage_error, or VALIDATION_ERROR for a stored text that
// does not read) drops the list.
// Requires: the backend mutex is held.
Result<std::vector<ClientEntry>> load_clients_cache(Connection& connection, ClientsCacheSlots& slots);

// The index with the listing write count it was built at (none when the
// count had to be set up while building, so it is built again next time).
struct MatchIndexWithCount {
  ClientMatchIndex index;
  std::optional<std::int64_t> writes;
};

// The index to use, taken out of `slots.match_index` (left empty) when no
// property was written since it was built; otherwise built anew from
// "SELECT ... FROM properties ORDER BY sort_key DESC", and then every entry's
// outcome is emptied. Failures: storage_error; VALIDATION_ERROR for a
// property row whose specifications, offer or state do not read.
// Requires: the backend mutex is held.
Result<MatchIndexWithCount> ensure_match_index(Connection& connection, ClientsCacheSlots& slots,
                                               std::vector<ClientEntry>& entries);

struct Backend;

// The room's slots in the Backend.
// Requires: the backend mutex is held.
ClientsCacheSlots& clients_cache_slots(Backend& backend);

// Puts the list (and the index, when given) back into the slots when the
// connection has no open transaction; otherwise drops them.
void put_back_clients_cache(Connection& connection, ClientsCacheSlots& slots, std::vector<ClientEntry>&& entries,
                            std::optional<MatchIndexWithCount>&& index);

}  // namespace hesto
