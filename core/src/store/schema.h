// The store's schema: connection settings, the four migrations and the runner
// that takes a database from any older schema version up to a target.
//
// The schema version is the engine's user_version of the main database: 0 for
// a new file, kSchemaVersion after every migration. Only the migration texts
// build the schema; the stored schema holds no triggers and no views (change
// tracking lives in each connection's temporary schema, see
// store/change_tracking.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

// The schema version this build writes and the highest target migrate_schema
// accepts (the number of migration texts): 4. Defined with the migrations,
// so that the end-to-end update test's release with a schema one higher
// (HESTO_UPDATE_TEST_SCHEMA_AHEAD) compiles that one file again and nothing
// else.
extern const std::int64_t kSchemaVersion;

// Message of VERSION_UNSUPPORTED: the database was written by a newer build.
inline constexpr std::string_view kVersionUnsupportedMessage =
    "قاعدة البيانات من إصدار أحدث من البرنامج. حدّث البرنامج قبل فتحها.";
// Message of a migration that failed for another reason than a busy
// database, a full disk or a damaged file.
inline constexpr std::string_view kMigrationFailedMessage =
    "تعذر تحديث قاعدة البيانات إلى هذا الإصدار. لم يتغير شيء؛ راجع الدعم.";

// The SQL text of migration n (1..kSchemaVersion), which takes the schema from
// version n - 1 to n. Requires: 1 <= n <= kSchemaVersion.
std::string_view migration_sql(int n);

// Write-ahead log, full sync, foreign keys on, a 5 s busy timeout, as one
// batch. Every connection the back end opens on a store gets these.
// Failures through storage_error.
Status apply_connection_settings(Connection& connection);

// Brings the database from its current schema version up to `target`:
// every migration in between runs in one transaction with foreign keys off
// and a foreign-key check after each step, so either all of them are in place
// with user_version = target, or none is and user_version is unchanged.
// A database already at `target` is left untouched (no statement, no log
// line). A database above `target` answers VERSION_UNSUPPORTED and is left
// untouched. A failed migration answers STORAGE_ERROR: the busy, disk-full or
// damaged-file message when that was the cause, otherwise
// kMigrationFailedMessage; the log tells the detail.
// Requires: 0 <= target <= kSchemaVersion; no transaction open.
Status migrate_schema(Connection& connection, std::int64_t target);

// The schema version ("PRAGMA user_version", cached statement).
Result<std::int64_t> schema_version(Connection& connection);

// Whether the main database holds a table of that name (bound as a
// parameter, never written into the SQL). The restore side asks it for
// "receipt_prints" before carrying a replaced database's prints over.
Result<bool> table_exists(Connection& connection, std::string_view table);

}  // namespace hesto
