// Change tracking for the command service's in-memory caches.
//
// Two forms, both living in the connection's temporary schema (nothing is
// stored in the database file) and installed on first use:
// - the listing write counter: temp table hesto_listing_writes (one row, n)
//   and the temp triggers hesto_listing_insert/_update/_remove on
//   main.properties, adding 1 to n per row written;
// - per-table changed ids: for a tracking name N on table T, the temp table
//   hesto_N_changes (id) and temp triggers hesto_N_insert (NEW.id),
//   hesto_N_update (OLD.id then NEW.id) and hesto_N_remove (OLD.id). In use:
//   N = "deal" on T = "deals" and N = "client" on T = "clients".
//
// Contract with the caches: none means "the tracking had to be (re)installed
// just now, reload everything" — the first call after any new connection
// answers none. Otherwise the answer covers every row written through this
// connection since the previous call. The triggers' writes belong to the
// transaction of the change itself, so a rolled-back change leaves no trace.
// These functions take part in the caller's transaction when one is open and
// begin none of their own. Failures through storage_error.
//
// Requires: the backend mutex is held; only the Backend's connection writes
// to the store, so its triggers see every change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

// The number of row writes to `properties` through this connection since the
// counter was installed, or none when it had to be installed just now (no
// counter row, not exactly three triggers, or the counter unreadable).
Result<std::optional<std::int64_t>> listing_write_count(Connection& connection);

// The distinct ids of rows of `table` recorded for tracking name `name` since
// the previous call (empty when nothing changed; the record is then emptied),
// or none when the tracking had to be installed just now (any of its four
// objects missing; the changes table is emptied and the missing triggers
// created). An id may name a row that no longer exists (a removed row).
// `table` and `name` are written into SQL text, so they must be plain
// lower-case identifiers ([a-z_]+); anything else fails without touching the
// database.
Result<std::optional<std::vector<std::string>>> track_table_changes(Connection& connection,
                                                                     std::string_view table,
                                                                     std::string_view name);

// How many writes are recorded for tracking name `name` and not yet read by
// track_table_changes (one per inserted or removed row, two per updated row),
// without reading or emptying them; none when the changes table of the
// tracking does not exist on this connection (the next track_table_changes
// then answers none). `name` as for track_table_changes.
Result<std::optional<std::int64_t>> pending_table_changes(Connection& connection, std::string_view name);

}  // namespace hesto
