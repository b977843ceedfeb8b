// Opening the office database.
//
// open_store is the one way the back end opens "hesto.sqlite": open, apply
// the connection settings, migrate to kSchemaVersion, then run the two data
// fix-ups that repair rows written by earlier builds (run_data_fixups).
// The Backend's reopen_store and open_memory_store wrap these two functions.
#pragma once

#include <filesystem>
#include <functional>

#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

// Opens (creating when missing) the database at `path`, refuses a database
// of a newer build (VERSION_UNSUPPORTED) before anything can change the file,
// applies
// apply_connection_settings, migrates it to kSchemaVersion and runs the
// plot-key refresh and the entry-stamp fix-up. Opening, settings and
// migration failures are the answer (STORAGE_ERROR or VERSION_UNSUPPORTED) and
// no connection is kept; the fix-ups never fail the open (each rolls back and
// logs one WARN line on failure). A path holding a NUL character fails with
// STORAGE_ERROR. The path is always a file path, never a URI. A file that
// does not exist yet is created private to the user (0600), and so are its
// -wal and -shm companions.
// `upgrade_begins`, when given, is called once right before the migration
// of a database at an older schema (version 1 or above, below
// kSchemaVersion) starts to change it: from then on an older program may
// find the file at this build's schema.
// Runs on the main thread at start-up, otherwise under the backend mutex.
Result<Connection> open_store(const std::filesystem::path& path, const std::function<void()>& upgrade_begins = {});

// The repairs of rows written by earlier builds that open_store runs on every
// open, in order. They belong to the rooms whose rows they repair (the plot
// keys of properties, the entry stamps of deals), so they are defined above
// those rooms, in fixups/data_fixups.cpp; the store only runs them. Never
// fails (each repair rolls back and logs one WARN line on failure).
// Requires: no transaction open on `connection`.
void run_data_fixups(Connection& connection);

// An empty in-memory store (":memory:") with the same open options and
// settings, migrated to kSchemaVersion; no fix-ups run.
Result<Connection> open_memory_connection();

}  // namespace hesto
