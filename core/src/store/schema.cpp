/*
 * Keeps the SQL text of each schema step and brings a database up to a target version by running
 * the missing ones. The version is read from user_version, and foreign keys are switched off
 * around a single transaction in which each text is run, its references are checked and the new
 * version is stamped. A failure on the way rolls back the whole run, so schema and stamp move
 * together. Position in the array is the version number, which ties the order of the texts to the
 * stamps in existing databases.
 */
#include "store/schema.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "store/storage_error.h"

namespace hesto {
namespace {

// A database at version 1 or above never runs this text again, so an edit here reaches new files
// only; a change for existing stores needs a further migration. Deleting a property sets
// property_id to NULL on its media, while deals.property_id has no foreign key, so a deal outlives
// its property.
constexpr std::string_view kMigration1 = R"sql(
CREATE TABLE meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE properties (
  id TEXT PRIMARY KEY,
  version INTEGER NOT NULL,
  specifications TEXT NOT NULL,
  offer TEXT NOT NULL,
  state TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  owner_name TEXT NOT NULL DEFAULT '',
  owner_phone TEXT NOT NULL DEFAULT '',
  floor_price TEXT,
  commission_rate TEXT,
  archive_reason TEXT NOT NULL DEFAULT '',
  plot_key TEXT UNIQUE,
  sort_key INTEGER NOT NULL
);
CREATE INDEX properties_sort ON properties (sort_key DESC);
CREATE TABLE media (
  id TEXT PRIMARY KEY,
  property_id TEXT REFERENCES properties (id) ON DELETE SET NULL,
  role TEXT NOT NULL CHECK (role IN ('public', 'document')),
  kind TEXT NOT NULL CHECK (kind IN ('image', 'video')),
  name TEXT NOT NULL,
  mime TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL CHECK (status IN ('staging', 'staged', 'attached')),
  created_at TEXT NOT NULL
);
CREATE INDEX media_property ON media (property_id, role, position);
CREATE TABLE clients (
  id TEXT PRIMARY KEY,
  data TEXT NOT NULL,
  sort_key INTEGER NOT NULL
);
CREATE TABLE deals (
  id TEXT PRIMARY KEY,
  property_id TEXT NOT NULL,
  data TEXT NOT NULL,
  sort_key INTEGER NOT NULL
);
CREATE INDEX deals_property ON deals (property_id);
CREATE TABLE operations (
  id TEXT PRIMARY KEY,
  command TEXT NOT NULL,
  request_hash TEXT NOT NULL,
  result TEXT NOT NULL,
  at TEXT NOT NULL
);
CREATE TABLE audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL,
  action TEXT NOT NULL,
  entity TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  detail TEXT NOT NULL
);
)sql";

constexpr std::string_view kMigration2 = R"sql(
CREATE INDEX audit_entity ON audit (entity, entity_id);
CREATE TABLE receipt_prints (
  deal_id TEXT NOT NULL,
  receipt_id TEXT NOT NULL,
  first_at TEXT NOT NULL,
  last_at TEXT NOT NULL,
  count INTEGER NOT NULL CHECK (count > 0),
  PRIMARY KEY (deal_id, receipt_id)
);
)sql";

// The primary key allows one reminder per client, and deleting the client deletes it. Ten
// characters is the length of a date such as 2026-01-01; text in that form sorts in date order,
// which suits the index.
constexpr std::string_view kMigration3 = R"sql(
CREATE TABLE client_reminders (
  client_id TEXT PRIMARY KEY REFERENCES clients (id) ON DELETE CASCADE,
  due_on TEXT NOT NULL CHECK (length(due_on) = 10),
  note TEXT NOT NULL DEFAULT '',
  set_at TEXT NOT NULL
);
CREATE INDEX client_reminders_due ON client_reminders (due_on);
)sql";

constexpr std::string_view kMigration4 = R"sql(
CREATE INDEX deals_sort ON deals (sort_key DESC);
)sql";

#ifdef HESTO_UPDATE_TEST_SCHEMA_AHEAD
// The end-to-end update test's release whose schema is one higher than
// this build's, which an older program cannot open.
constexpr std::string_view kMigrationAhead = R"sql(
CREATE TABLE update_test_schema_ahead (id INTEGER PRIMARY KEY);
)sql";
constexpr std::string_view kMigrations[] = {kMigration1, kMigration2, kMigration3, kMigration4, kMigrationAhead};
#else
// Entry i takes the schema from version i to i + 1, so new texts go at the end; reordering or
// inserting would give a stamped version another meaning.
constexpr std::string_view kMigrations[] = {kMigration1, kMigration2, kMigration3, kMigration4};
#endif

// Compares messages because these causes share the code STORAGE_ERROR with other failures.
bool is_cause_worth_reporting(const CoreError& e) {
  return e.message == kStorageDamagedMessage || e.message == kStorageFullMessage ||
         e.message == kStorageBusyMessage;
}

SqlResult<std::int64_t> count_broken_foreign_keys(Connection& connection) {
  HESTO_SQL_TRY_ASSIGN(Statement check,
                       connection.prepare("SELECT COUNT(*) FROM pragma_foreign_key_check"));
  HESTO_SQL_TRY(check.step_row());
  return check.column_int64(0);
}

// Steps 5 to 8 of the runner: everything inside the transaction. Foreign keys
// are already off; the caller turns them on again whatever happens here.
Status run_migrations(Connection& connection, std::int64_t current, std::int64_t target) {
  // A deferred transaction takes no lock yet, so a database locked by another writer shows up as a
  // failure of the first migration batch, not here.
  auto tx = Transaction::begin(connection, TransactionKind::Deferred);
  if (!tx.ok()) return storage_error(std::move(tx).failure());

  // Every return below while `tx` is open rolls it back (Transaction's
  // destructor); the explicit rollbacks only make the order visible.
  for (std::int64_t n = current + 1; n <= target; ++n) {
    write_log_line(LogLevel::INFO, fmt::format("schema migration {} -> {} started", n - 1, n));
    auto ran = connection.execute_batch(migration_sql(static_cast<int>(n)));
    if (!ran.ok()) {
      // Logged before storage_error takes the failure by move; the description is needed for this
      // line first.
      write_log_line(LogLevel::ERROR,
                     fmt::format("schema migration {} failed ({}); every step rolled back", n,
                                 ran.failure().description));
      CoreError e = storage_error(std::move(ran).failure());
      if (!is_cause_worth_reporting(e)) e = core_error("STORAGE_ERROR", kMigrationFailedMessage);
      (void)tx->rollback();
      return e;
    }

    // With enforcement off the engine lets broken references through, so they are counted after
    // each step. Rows that were already dangling before the run count too.
    auto broken = count_broken_foreign_keys(connection);
    if (!broken.ok()) {
      (void)tx->rollback();
      return storage_error(std::move(broken).failure());
    }
    if (*broken > 0) {
      write_log_line(LogLevel::ERROR,
                     fmt::format("schema migration {} left {} broken foreign keys; every step "
                                 "rolled back",
                                 n, *broken));
      (void)tx->rollback();
      return core_error("STORAGE_ERROR", kMigrationFailedMessage);
    }

    auto stamped = connection.execute_batch(fmt::format("PRAGMA user_version = {}", n));
    if (!stamped.ok()) {
      (void)tx->rollback();
      return storage_error(std::move(stamped).failure());
    }
  }

  auto committed = tx->commit();  // rolls back itself on failure
  if (!committed.ok()) return storage_error(std::move(committed).failure());
  write_log_line(LogLevel::INFO, fmt::format("schema migration {} -> {} done", current, target));
  return {};
}

}  // namespace

const std::int64_t kSchemaVersion = static_cast<std::int64_t>(std::size(kMigrations));

std::string_view migration_sql(int n) { return kMigrations[n - 1]; }

// journal_mode = WAL stays in the file, but the other three settings last only as long as the
// connection, so each new connection needs the batch. It can write to the file, so a store that
// must stay untouched has to be refused first.
Status apply_connection_settings(Connection& connection) {
  return into_result(connection.execute_batch(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; "
      "PRAGMA busy_timeout = 5000;"));
}

Result<std::int64_t> schema_version(Connection& connection) {
  HESTO_STORE_TRY_ASSIGN(Statement stmt, connection.prepare_cached("PRAGMA user_version"));
  HESTO_STORE_TRY(stmt.step_row());
  HESTO_STORE_TRY_ASSIGN(std::int64_t version, stmt.column_int64(0));
  return version;
}

Result<bool> table_exists(Connection& connection, std::string_view table) {
  HESTO_STORE_TRY_ASSIGN(
      Statement stmt,
      connection.prepare_cached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  HESTO_STORE_TRY(stmt.bind_text(1, table));
  HESTO_STORE_TRY_ASSIGN(bool row, stmt.step());
  return row;
}

Status migrate_schema(Connection& connection, std::int64_t target) {
  HESTO_TRY_ASSIGN(std::int64_t current, schema_version(connection));
  if (current > target) return core_error("VERSION_UNSUPPORTED", kVersionUnsupportedMessage);
  if (current == target) return {};
  // A target above kSchemaVersion would index past kMigrations, and user_version is a signed
  // number that a file can hold as negative.
  if (target > kSchemaVersion || current < 0)
    return storage_error(layer_failure(
        fmt::format("no migration path from schema version {} to {}", current, target)));

  HESTO_STORE_TRY(connection.execute_batch("PRAGMA foreign_keys = OFF"));
  // Held back rather than returned at once, so that foreign keys come on again after a failure
  // too.
  Status answer = run_migrations(connection, current, target);
  auto on = connection.execute_batch("PRAGMA foreign_keys = ON");
  if (!on.ok()) return storage_error(std::move(on).failure());
  return answer;
}

}  // namespace hesto
