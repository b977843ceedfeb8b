/*
 * Copies chosen rows from the office's current SQLite database into a restored one. What must
 * survive is read into memory first, then written through a fresh connection to the restored file.
 * The backup status is split into two calls: read_backup_status runs while the current data can
 * still be read, and carry_backup_status later needs only its values. The status, security and
 * receipt routines each write their rows in one transaction, so a failure midway leaves none of
 * them half carried. The rules step compares two acceptance levels and writes only when the
 * current one is higher.
 */
#include "backup/restore_carry.h"

#include <fmt/format.h>

#include <vector>

#include "backup/backup_files.h"
#include "logging/log.h"
#include "store/meta.h"
#include "store/schema.h"
#include "store/storage_error.h"

namespace hesto {

namespace fs = std::filesystem;

namespace {

// Prefix test: rfind with position 0 can match only at the start. "office.password" has no closing
// dot, so longer keys such as "office.password.x" match too, while a bare "security" does not.
// Both sides of carry_security_meta use this test, so what is deleted and what is written follow
// the same rule.
bool is_security_key(std::string_view key) {
  return key.rfind("office.password", 0) == 0 || key.rfind("security.", 0) == 0;
}

struct PrintRow {
  std::string deal_id, receipt_id, first_at, last_at;
  std::int64_t count = 0;
};

// entity_id and detail are optional because a NULL in the audit table must stay distinct from an
// empty text.
struct AuditRow {
  std::string at, action, entity;
  std::optional<std::string> entity_id, detail;
};

// Binds a value read as whatever the column held; the audit table's columns
// are compared as stored, so the copy keeps NULLs as NULLs.
SqlStatus bind_optional(Statement& statement, int index, const std::optional<std::string>& value) {
  return statement.bind_optional_text(index, value);
}

}  // namespace

Result<Connection> open_restored_database(const fs::path& restored) {
  return into_result(Connection::open(sqlite_file_uri(restored, "rw")));
}

Result<BackupStatusValues> read_backup_status(Connection& current) {
  BackupStatusValues values;
  for (std::size_t i = 0; i < kBackupStatusKeys.size(); ++i) {
    // Slot i belongs to key i of kBackupStatusKeys; carry_backup_status relies on the same
    // pairing.
    HESTO_TRY_ASSIGN(values[i], read_meta_plain(current, kBackupStatusKeys[i]));
  }
  return values;
}

Status carry_backup_status(const fs::path& restored, const BackupStatusValues& values) {
  HESTO_TRY_ASSIGN(Connection db, open_restored_database(restored));
  auto begun = Transaction::begin(db);
  if (!begun.ok()) return storage_error(std::move(begun).failure());
  // Declared after db, so on an early return the transaction ends before its connection closes.
  Transaction transaction = std::move(begun).value();
  for (std::size_t i = 0; i < kBackupStatusKeys.size(); ++i) {
    if (values[i]) {
      HESTO_TRY(write_meta(db, kBackupStatusKeys[i], *values[i]));
    } else {
      // Without the delete, the backup's own older status would survive for a key the current data
      // lack.
      HESTO_TRY(delete_meta(db, kBackupStatusKeys[i]));
    }
  }
  return into_result(transaction.commit());
}

Status carry_security_meta(Connection& current, const fs::path& restored) {
  // Filled completely before the restored database is opened, so a read failure here leaves that
  // database untouched.
  std::vector<std::pair<std::string, std::string>> kept;
  {
    auto select = current.prepare("SELECT key, value FROM meta");
    if (!select.ok()) return storage_error(std::move(select).failure());
    Statement& statement = select.value();
    for (;;) {
      auto row = statement.step();
      if (!row.ok()) return storage_error(std::move(row).failure());
      if (!row.value()) break;
      HESTO_TRY_ASSIGN(std::string key, into_result(statement.column_text(0)));
      // The value is read only for matching keys; other meta rows stay as the backup has them.
      if (!is_security_key(key)) continue;
      HESTO_TRY_ASSIGN(std::string value, into_result(statement.column_text(1)));
      kept.emplace_back(std::move(key), std::move(value));
    }
  }
  HESTO_TRY_ASSIGN(Connection db, open_restored_database(restored));
  auto begun = Transaction::begin(db);
  if (!begun.ok()) return storage_error(std::move(begun).failure());
  Transaction transaction = std::move(begun).value();
  // Keys are gathered first and deleted after the SELECT has ended, so that no row of meta is
  // removed while the query is still walking the table.
  std::vector<std::string> stale;
  {
    auto select = db.prepare("SELECT key FROM meta");
    if (!select.ok()) return storage_error(std::move(select).failure());
    Statement& statement = select.value();
    for (;;) {
      auto row = statement.step();
      if (!row.ok()) return storage_error(std::move(row).failure());
      if (!row.value()) break;
      HESTO_TRY_ASSIGN(std::string key, into_result(statement.column_text(0)));
      if (is_security_key(key)) stale.push_back(std::move(key));
    }
  }
  // Deletes come before writes, since the other order would remove the rows just carried. Example:
  // the restored data hold security.a and security.b, the current data security.b and security.c;
  // the result is security.b with the current value and security.c.
  for (const std::string& key : stale) HESTO_TRY(delete_meta(db, key));
  for (const auto& [key, value] : kept) HESTO_TRY(write_meta(db, key, value));
  return into_result(transaction.commit());
}

namespace {

// Runs `sql` on `db` and hands each row to `read`; a failure of the query or
// of `read` ends the walk with that error.
template <typename Read>
Status each_row(Connection& db, const char* sql, Read&& read) {
  auto select = db.prepare(sql);
  if (!select.ok()) return storage_error(std::move(select).failure());
  Statement& statement = select.value();
  for (;;) {
    auto row = statement.step();
    if (!row.ok()) return storage_error(std::move(row).failure());
    // No further row is a success, also for a query that matched nothing.
    if (!row.value()) return {};
    HESTO_TRY(read(statement));
  }
}

}  // namespace

// Collects prints, audit rows and deal ids from the current data, then makes sure that the
// restored data share at least one deal, brings the schema up to date if the table is absent, and
// merges both lists in one transaction.
Status carry_receipt_prints(Connection& current, const fs::path& restored) {
  std::vector<PrintRow> prints;
  // The current database may lack the table too; the audit rows are then carried alone.
  HESTO_TRY_ASSIGN(bool has_prints, table_exists(current, "receipt_prints"));
  if (has_prints) {
    HESTO_TRY(each_row(current, "SELECT deal_id, receipt_id, first_at, last_at, count FROM receipt_prints",
                       [&](Statement& statement) -> Status {
                         PrintRow print;
                         HESTO_TRY_ASSIGN(print.deal_id, into_result(statement.column_text(0)));
                         HESTO_TRY_ASSIGN(print.receipt_id, into_result(statement.column_text(1)));
                         HESTO_TRY_ASSIGN(print.first_at, into_result(statement.column_text(2)));
                         HESTO_TRY_ASSIGN(print.last_at, into_result(statement.column_text(3)));
                         HESTO_TRY_ASSIGN(print.count, into_result(statement.column_int64(4)));
                         prints.push_back(std::move(print));
                         return {};
                       }));
  }
  std::vector<AuditRow> audits;
  // Ordered by id so that the copies are appended in the order in which the originals were
  // recorded.
  HESTO_TRY(each_row(current,
                     "SELECT at, action, entity, entity_id, detail FROM audit WHERE action = 'receipt.print' ORDER BY id",
                     [&](Statement& statement) -> Status {
                       AuditRow audit;
                       HESTO_TRY_ASSIGN(audit.at, into_result(statement.column_text(0)));
                       HESTO_TRY_ASSIGN(audit.action, into_result(statement.column_text(1)));
                       HESTO_TRY_ASSIGN(audit.entity, into_result(statement.column_text(2)));
                       HESTO_TRY_ASSIGN(audit.entity_id, into_result(statement.column_optional_text(3)));
                       HESTO_TRY_ASSIGN(audit.detail, into_result(statement.column_optional_text(4)));
                       audits.push_back(std::move(audit));
                       return {};
                     }));
  if (prints.empty() && audits.empty()) return {};
  std::vector<std::string> deal_ids;
  HESTO_TRY(each_row(current, "SELECT id FROM deals", [&](Statement& statement) -> Status {
    HESTO_TRY_ASSIGN(std::string id, into_result(statement.column_text(0)));
    deal_ids.push_back(std::move(id));
    return {};
  }));
  HESTO_TRY_ASSIGN(Connection db, open_restored_database(restored));
  bool shared = false;
  {
    // One common deal is enough, so the search stops at the first hit. With none, the EXISTS
    // conditions below would turn away every row anyway, and returning early also spares the
    // restored file a migration.
    auto ask = db.prepare("SELECT 1 FROM deals WHERE id = ?1");
    if (!ask.ok()) return storage_error(std::move(ask).failure());
    Statement& statement = ask.value();
    for (const std::string& id : deal_ids) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      statement.reset();
      HESTO_STORE_TRY(statement.bind_text(1, id));
      auto row = statement.step();
      if (!row.ok()) return storage_error(std::move(row).failure());
      if (row.value()) {
        shared = true;
        break;
      }
    }
  }
  if (!shared) {
    write_log_line(LogLevel::INFO,
                   "restore: the backup shares no deal with this office's data; receipt prints left as they are");
    return {};
  }
  HESTO_TRY_ASSIGN(bool restored_has_prints, table_exists(db, "receipt_prints"));
  // The INSERT below cannot be prepared without its table. This runs before the transaction
  // begins, so a later rollback does not cover the migration.
  if (!restored_has_prints) HESTO_TRY(migrate_schema(db, kSchemaVersion));
  auto begun = Transaction::begin(db);
  if (!begun.ok()) return storage_error(std::move(begun).failure());
  Transaction transaction = std::move(begun).value();
  {
    // Counts take the larger value, not the sum, because both databases may have counted the same
    // prints: 5 here and 3 in the backup give 5, not 8. Repeating the merge therefore changes
    // nothing. The times are bound as text, so MIN and MAX suit a format whose text order is its
    // time order.
    auto insert = db.prepare(
        "INSERT INTO receipt_prints (deal_id, receipt_id, first_at, last_at, count)\n"
        "  SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM deals WHERE id = ?1)\n"
        "  ON CONFLICT(deal_id, receipt_id) DO UPDATE SET\n"
        "  first_at = MIN(first_at, excluded.first_at),\n"
        "  last_at = MAX(last_at, excluded.last_at),\n"
        "  count = MAX(count, excluded.count)");
    if (!insert.ok()) return storage_error(std::move(insert).failure());
    Statement& statement = insert.value();
    for (const PrintRow& print : prints) {
      statement.reset();
      HESTO_STORE_TRY(statement.bind_text(1, print.deal_id));
      HESTO_STORE_TRY(statement.bind_text(2, print.receipt_id));
      HESTO_STORE_TRY(statement.bind_text(3, print.first_at));
      HESTO_STORE_TRY(statement.bind_text(4, print.last_at));
      HESTO_STORE_TRY(statement.bind_int64(5, print.count));
      HESTO_STORE_TRY(statement.execute());
    }
  }
  {
    // Rows about anything but a deal are passed over, as are those with a NULL entity_id, since
    // NULL equals no id.
    auto insert = db.prepare(
        "INSERT INTO audit (at, action, entity, entity_id, detail) SELECT ?1, ?2, ?3, ?4, ?5\n"
        "  WHERE ?3 = 'deal' AND EXISTS (SELECT 1 FROM deals WHERE id = ?4)\n"
        "  AND NOT EXISTS (SELECT 1 FROM audit WHERE entity = ?3 AND entity_id = ?4 AND action = ?2 AND at = ?1 "
        "AND detail = ?5)");
    if (!insert.ok()) return storage_error(std::move(insert).failure());
    Statement& statement = insert.value();
    for (const AuditRow& audit : audits) {
      statement.reset();
      HESTO_STORE_TRY(statement.bind_text(1, audit.at));
      HESTO_STORE_TRY(statement.bind_text(2, audit.action));
      HESTO_STORE_TRY(statement.bind_text(3, audit.entity));
      HESTO_STORE_TRY(bind_optional(statement, 4, audit.entity_id));
      HESTO_STORE_TRY(bind_optional(statement, 5, audit.detail));
      HESTO_STORE_TRY(statement.execute());
    }
  }
  HESTO_TRY(into_result(transaction.commit()));
  write_log_line(LogLevel::INFO,
                 fmt::format("restore: {} receipt print records carried over from the replaced data", prints.size()));
  return {};
}

Result<std::uint64_t> carry_rules_acceptance(Connection& connection) {
  // Read in place: moving the text out of the result trips a false
  // maybe-uninitialized warning of GCC 12.
  Result<std::optional<std::string>> version = read_meta_plain(connection, "rules.version");
  if (!version.ok()) return std::move(version).error();
  if (version->has_value()) {
    // A view into version, which must stay alive until the loop has finished.
    std::string_view digits = **version;
    // Drops a single sign: "+7" reads as 7, while "+" alone and "++7" are rejected below.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // The largest 64-bit value, 18446744073709551615, has 20 digits. Leading zeros count towards
    // the length, so a longer padded number is refused.
    bool ok = !digits.empty() && digits.size() <= 20;
    std::uint64_t level = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      // Tests for overflow before multiplying. With level 1844674407370955161, a digit 5 passes
      // and gives exactly UINT64_MAX; for a digit 6 the limit drops to 1844674407370955160 and the
      // number is refused.
      if (level > (UINT64_MAX - digit) / 10) {
        ok = false;
        break;
      }
      level = level * 10 + digit;
    }
    // A valid "0" is returned as 0 even when an acceptance time exists; a malformed version falls
    // through as if it were absent.
    if (ok) return level;
  }
  HESTO_TRY_ASSIGN(std::optional<std::string> accepted, read_meta_plain(connection, "rules.accepted_at"));
  return accepted ? std::uint64_t{1} : std::uint64_t{0};
}

Status carry_rules_to_restored(Connection& current, const fs::path& restored) {
  HESTO_TRY_ASSIGN(std::uint64_t current_level, carry_rules_acceptance(current));
  HESTO_TRY_ASSIGN(Connection db, open_restored_database(restored));
  HESTO_TRY_ASSIGN(std::uint64_t restored_level, carry_rules_acceptance(db));
  // A tie keeps the restored acceptance, its time included.
  if (current_level <= restored_level) return {};
  HESTO_TRY_ASSIGN(std::optional<std::string> accepted, read_meta_plain(current, "rules.accepted_at"));
  // The time can be absent when the level came from rules.version alone; the restored time then
  // stays as it is.
  if (accepted) HESTO_TRY(write_meta(db, "rules.accepted_at", *accepted));
  // Writes the parsed level, not the stored text: "+7" becomes "7", and a level of 1 that came
  // only from the acceptance time is now spelled out as "1".
  return write_meta(db, "rules.version", std::to_string(current_level));
}

}  // namespace hesto
