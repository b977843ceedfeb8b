/*
 * Both trackers follow one pattern: look in sqlite_temp_master for the temporary table and
 * triggers, answer from them when the set is complete, otherwise create what is missing and answer
 * none. After installation SQLite does the recording itself through the triggers, so these
 * functions only read and, for changed ids, empty the record. The per-table form builds its SQL
 * from the caller's names and therefore checks them before anything else. An ok result holding
 * none is a normal answer here, distinct from a failure.
 */
#include "store/change_tracking.h"

#include <fmt/format.h>

#include "store/storage_error.h"

namespace hesto {
namespace {

// Table and trigger names cannot be bound as SQL parameters, so the functions below format them
// into the text. This check keeps quotes, spaces and semicolons out; digits and upper-case letters
// are refused too, as is the empty string.
bool is_plain_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}

// Step 1 of the listing counter; any failure (a missing table included) only
// means "install".
std::optional<std::int64_t> installed_listing_count(Connection& connection) {
  // One statement fetches the counter and the trigger count together. Preparing it fails when the
  // table does not exist, which is how a new connection ends up in the install branch. The LIKE
  // pattern also matches unexpected triggers with the same prefix, so a fourth one makes the count
  // differ from 3.
  auto stmt = connection.prepare_cached(
      "SELECT n, (SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'trigger' AND name LIKE "
      "'hesto_listing_%') FROM temp.hesto_listing_writes");
  if (!stmt.ok()) return std::nullopt;
  auto row = stmt->step();
  // A table without its row gives no result row, and that also leads to installing.
  if (!row.ok() || !*row) return std::nullopt;
  auto n = stmt->column_int64(0);
  auto triggers = stmt->column_int64(1);
  if (!n.ok() || !triggers.ok() || *triggers != 3) return std::nullopt;
  return *n;
}

}  // namespace

Result<std::optional<std::int64_t>> listing_write_count(Connection& connection) {
  if (auto n = installed_listing_count(connection)) return std::optional<std::int64_t>(*n);
  // The pieces that survived are kept: an existing row keeps its n, and the row with 0 is added
  // only to an empty table. Trigger bodies name the table without "temp." because SQLite does not
  // allow a qualified name for the table changed inside a trigger.
  HESTO_STORE_TRY(connection.execute_batch(
      "CREATE TEMP TABLE IF NOT EXISTS hesto_listing_writes (n INTEGER NOT NULL);"
      "INSERT INTO temp.hesto_listing_writes (n) SELECT 0 WHERE NOT EXISTS "
      "(SELECT 1 FROM temp.hesto_listing_writes);"
      "CREATE TEMP TRIGGER IF NOT EXISTS hesto_listing_insert AFTER INSERT ON main.properties "
      "BEGIN UPDATE hesto_listing_writes SET n = n + 1; END;"
      "CREATE TEMP TRIGGER IF NOT EXISTS hesto_listing_update AFTER UPDATE ON main.properties "
      "BEGIN UPDATE hesto_listing_writes SET n = n + 1; END;"
      "CREATE TEMP TRIGGER IF NOT EXISTS hesto_listing_remove AFTER DELETE ON main.properties "
      "BEGIN UPDATE hesto_listing_writes SET n = n + 1; END;"));
  return std::optional<std::int64_t>();
}

Result<std::optional<std::vector<std::string>>> track_table_changes(Connection& connection,
                                                                     std::string_view table,
                                                                     std::string_view name) {
  using Ids = std::optional<std::vector<std::string>>;
  if (!is_plain_identifier(table) || !is_plain_identifier(name))
    return storage_error(layer_failure(
        fmt::format("invalid change tracking of table '{}' as '{}'", table, name)));

  // Three triggers plus one table make 4 when the tracking is complete. The names are compared
  // exactly, so the objects of another tracking name do not count.
  HESTO_STORE_TRY_ASSIGN(
      Statement count,
      connection.prepare_cached(fmt::format(
          "SELECT (SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'trigger' AND name IN "
          "('hesto_{0}_insert', 'hesto_{0}_update', 'hesto_{0}_remove')) + (SELECT COUNT(*) FROM "
          "sqlite_temp_master WHERE type = 'table' AND name = 'hesto_{0}_changes')",
          name)));
  HESTO_STORE_TRY(count.step_row());
  HESTO_STORE_TRY_ASSIGN(std::int64_t present, count.column_int64(0));
  // Ends the read of the schema table before the statements below change the temporary schema.
  count.reset();

  // From here on `table` is not used, as the existing triggers decide what is recorded. A tracking
  // name must therefore stay with one table.
  if (present == 4) {
    std::vector<std::string> ids;
    {
      // The inner block destroys this statement before the DELETE runs on the same table. A
      // failure while reading returns before that DELETE, so the recorded ids stay for the next
      // call.
      HESTO_STORE_TRY_ASSIGN(
          Statement read,
          connection.prepare_cached(fmt::format("SELECT DISTINCT id FROM temp.hesto_{}_changes", name)));
      for (;;) {
        HESTO_STORE_TRY_ASSIGN(bool row, read.step());
        if (!row) break;
        HESTO_STORE_TRY_ASSIGN(std::string id, read.column_text(0));
        ids.push_back(std::move(id));
      }
    }
    // With nothing recorded the call stays read-only.
    if (!ids.empty())
      HESTO_STORE_TRY(connection.execute_batch(fmt::format("DELETE FROM temp.hesto_{}_changes", name)));
    return Ids(std::move(ids));
  }

  // Ids recorded while a trigger was missing may be incomplete, so they are dropped rather than
  // reported; the caller reloads everything after none.
  HESTO_STORE_TRY(connection.execute_batch(fmt::format(
      "CREATE TEMP TABLE IF NOT EXISTS hesto_{0}_changes (id TEXT);"
      "DELETE FROM temp.hesto_{0}_changes;"
      "CREATE TEMP TRIGGER IF NOT EXISTS hesto_{0}_insert AFTER INSERT ON main.{1} "
      "BEGIN INSERT INTO hesto_{0}_changes (id) VALUES (NEW.id); END;"
      "CREATE TEMP TRIGGER IF NOT EXISTS hesto_{0}_update AFTER UPDATE ON main.{1} "
      "BEGIN INSERT INTO hesto_{0}_changes (id) VALUES (OLD.id); "
      "INSERT INTO hesto_{0}_changes (id) VALUES (NEW.id); END;"
      "CREATE TEMP TRIGGER IF NOT EXISTS hesto_{0}_remove AFTER DELETE ON main.{1} "
      "BEGIN INSERT INTO hesto_{0}_changes (id) VALUES (OLD.id); END;",
      name, table)));
  return Ids();
}

Result<std::optional<std::int64_t>> pending_table_changes(Connection& connection, std::string_view name) {
  if (!is_plain_identifier(name))
    return storage_error(layer_failure(fmt::format("invalid change tracking name '{}'", name)));
  // Looking the table up first turns "not installed" into none; selecting from a missing table
  // would be an error instead.
  HESTO_STORE_TRY_ASSIGN(
      Statement exists,
      connection.prepare_cached(fmt::format(
          "SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'table' AND name = 'hesto_{}_changes'", name)));
  HESTO_STORE_TRY(exists.step_row());
  HESTO_STORE_TRY_ASSIGN(const std::int64_t present, exists.column_int64(0));
  exists.reset();
  if (present == 0) return std::optional<std::int64_t>();
  // Counts records, not distinct ids: inserting a row and then updating it gives 1 + 2 = 3.
  HESTO_STORE_TRY_ASSIGN(Statement count,
                         connection.prepare_cached(fmt::format("SELECT COUNT(*) FROM temp.hesto_{}_changes", name)));
  HESTO_STORE_TRY(count.step_row());
  HESTO_STORE_TRY_ASSIGN(const std::int64_t writes, count.column_int64(0));
  return std::optional<std::int64_t>(writes);
}

}  // namespace hesto
