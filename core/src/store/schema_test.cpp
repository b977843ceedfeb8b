/*
 * Exercises the migration runner, the schema's constraints and the opening of a store against real
 * files in a scratch folder, plus in-memory connections. Older, newer and damaged databases are
 * prepared through plain connections, then handed to open_store or migrate_schema. The checks
 * cover the answer, the exact log lines and what is left in the database, since a failed run must
 * leave no trace. Log capture starts after the preparation, so that only the lines of the call
 * under test are compared.
 */
#include "store/schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "store/storage_error.h"
#include "store/store_open.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

using Lines = std::vector<std::string>;

// Builds a database at `version` the way earlier builds left it.
void build_version(Connection& c, int version) {
  // Runs the texts directly and stamps the number afterwards, without the runner, so no migration
  // log lines appear. Version 2 means texts 1 and 2, then user_version = 2.
  for (int n = 1; n <= version; ++n) ASSERT_TRUE(c.execute_batch(migration_sql(n)).ok());
  ASSERT_TRUE(c.execute_batch(fmt::format("PRAGMA user_version = {}", version)).ok());
}

// For queries whose first column is an INTEGER; column_int64 converts nothing. The statement is
// not cached and is finalized on return, so it leaves no read open.
std::int64_t query_int(Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s.ok());
  EXPECT_TRUE(s->step_row().ok());
  return *s->column_int64(0);
}

std::string query_text(Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s->step_row().ok());
  return *s->column_text(0);
}

// The names of every object of the stored schema, sorted.
std::string schema_objects(Connection& c) {
  // The filter drops the engine's own objects, such as the automatic indexes behind PRIMARY KEY
  // and UNIQUE and the sequence table of AUTOINCREMENT. The inner ORDER BY gives group_concat its
  // rows by name.
  auto s = c.prepare(
      "SELECT group_concat(type || ':' || name, ' ') FROM (SELECT type, name FROM sqlite_master "
      "WHERE name NOT LIKE 'sqlite_%' ORDER BY name)");
  EXPECT_TRUE(s->step_row().ok());
  // group_concat over no rows is NULL, which column_text would refuse, so an empty schema is
  // answered as an empty string.
  return s->column_is_null(0) ? "" : *s->column_text(0);
}

// GoogleTest builds a new fixture for each test, so each starts with its own folder and no
// database file. The path is made from the folder, so dir must stay declared before path.
class SchemaTest : public ::testing::Test {
 protected:
  testing::ScratchFolder dir;
  std::string path = dir.file("hesto.sqlite");

  // Neither the connection settings nor a migration is applied here, so a new file is at version 0
  // and a test decides which settings it wants.
  Connection open_plain() {
    auto c = Connection::open(path);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
};

// The single "0 -> 4 done" line, after four started lines, shows one run over all steps instead of
// four separate ones.
TEST_F(SchemaTest, NewFileGetsEveryMigrationInOneRun) {
  testing::LogCapture log;
  auto c = open_store(path);
  ASSERT_TRUE(c.ok()) << c.error().message;
  EXPECT_EQ(log.stop(), (Lines{"INFO schema migration 0 -> 1 started",
                               "INFO schema migration 1 -> 2 started",
                               "INFO schema migration 2 -> 3 started",
                               "INFO schema migration 3 -> 4 started",
                               "INFO schema migration 0 -> 4 done"}));
  EXPECT_EQ(*schema_version(*c), 4);
  EXPECT_EQ(schema_objects(*c),
            "table:audit index:audit_entity table:client_reminders index:client_reminders_due "
            "table:clients table:deals index:deals_property index:deals_sort table:media "
            "index:media_property table:meta table:operations table:properties "
            "index:properties_sort table:receipt_prints");
  // Settings in force after the open.
  EXPECT_EQ(query_text(*c, "PRAGMA journal_mode"), "wal");
  // 2 is the engine's number for FULL.
  EXPECT_EQ(query_int(*c, "PRAGMA synchronous"), 2);
  EXPECT_EQ(query_int(*c, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(query_int(*c, "PRAGMA busy_timeout"), 5000);
}

// The cases share one database and run in order: p1 must exist before media m1 refers to it, c1
// before its reminder, and the deletes come last to trigger the foreign-key actions. A refused
// insert adds no row, so the later cases still hold.
TEST_F(SchemaTest, SchemaConstraintsHold) {
  auto c = open_memory_connection();
  ASSERT_TRUE(c.ok());
  struct Case {
    const char* sql;
    bool ok;
  } cases[] = {
      {"INSERT INTO properties (id, version, specifications, offer, state, created_at, "
       "updated_at, plot_key, sort_key) VALUES ('p1', 1, '{}', '{}', '{}', 't', 't', 'k', 1)",
       true},
      {"INSERT INTO properties (id, version, specifications, offer, state, created_at, "
       "updated_at, plot_key, sort_key) VALUES ('p2', 1, '{}', '{}', '{}', 't', 't', 'k', 2)",
       false},  // plot key unique
      {"INSERT INTO properties (id, version, specifications, offer, state, created_at, "
       "updated_at, plot_key, sort_key) VALUES ('p3', 1, '{}', '{}', '{}', 't', 't', NULL, 3)",
       true},
      {"INSERT INTO properties (id, version, specifications, offer, state, created_at, "
       "updated_at, plot_key, sort_key) VALUES ('p4', 1, '{}', '{}', '{}', 't', 't', NULL, 4)",
       true},  // any number of NULL keys
      {"INSERT INTO media VALUES ('m1', 'p1', 'public', 'image', 'a.jpg', 'image/jpeg', 1, 'h', "
       "0, 'attached', 't')",
       true},
      {"INSERT INTO media VALUES ('m2', 'nope', 'public', 'image', 'a.jpg', 'image/jpeg', 1, "
       "'h', 0, 'attached', 't')",
       false},  // foreign key
      {"INSERT INTO media VALUES ('m3', NULL, 'private', 'image', 'a', 'x', 1, 'h', 0, 'staged', "
       "'t')",
       false},  // role check
      {"INSERT INTO deals VALUES ('d1', 'nowhere', '{}', 1)", true},  // no foreign key
      {"INSERT INTO clients VALUES ('c1', '{}', 1)", true},
      {"INSERT INTO client_reminders VALUES ('c1', '2026-01-01', '', 't')", true},
      {"INSERT INTO client_reminders VALUES ('c9', '2026-01-01', '', 't')", false},
      {"INSERT INTO receipt_prints VALUES ('d1', 'r1', 't', 't', 0)", false},  // count > 0
      {"DELETE FROM properties WHERE id = 'p1'", true},
      {"DELETE FROM clients WHERE id = 'c1'", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    testing::LogCapture log;  // keeps the engine's messages out of the output
    EXPECT_EQ(c->execute_batch(k.sql).ok(), k.ok);
  }
  // m2 and m3 were refused, so the one row counted is m1, whose property p1 was deleted.
  EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM media WHERE property_id IS NULL"), 1);  // SET NULL
  EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM client_reminders"), 0);                 // CASCADE
}

TEST_F(SchemaTest, OlderVersionGetsTheMissingStepsOnly) {
  {
    // The inner scope closes this connection before open_store runs, so the store is opened from
    // the file alone.
    Connection c = open_plain();
    build_version(c, 2);
  }
  testing::LogCapture log;
  auto c = open_store(path);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(log.stop(), (Lines{"INFO schema migration 2 -> 3 started",
                               "INFO schema migration 3 -> 4 started",
                               "INFO schema migration 2 -> 4 done"}));
  EXPECT_EQ(*schema_version(*c), 4);
  EXPECT_TRUE(*table_exists(*c, "client_reminders"));
}

TEST_F(SchemaTest, CurrentVersionIsLeftUntouched) {
  Connection c = open_plain();
  build_version(c, 4);
  // Acts as a probe: a run that got past the early return would end by switching foreign keys on,
  // and the query below would read 1.
  ASSERT_TRUE(c.execute_batch("PRAGMA foreign_keys = OFF").ok());
  testing::LogCapture log;
  ASSERT_TRUE(migrate_schema(c, 4).ok());
  EXPECT_TRUE(log.stop().empty());
  EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 0);  // not touched either
}

TEST_F(SchemaTest, NewerVersionIsRefusedAndTheFileKeptByteForByte) {
  {
    Connection c = open_plain();
    build_version(c, 4);
    // Version 5 is one above the highest this build knows. The insert adds a row for the byte
    // comparison to cover.
    ASSERT_TRUE(c.execute_batch("PRAGMA journal_mode = WAL; PRAGMA user_version = 5;"
                                "INSERT INTO meta VALUES ('office.profile', '{}')")
                    .ok());
  }
  // Read after the scope above has closed the last connection, which folds the write-ahead log
  // back into the main file; the bytes then hold the whole database.
  const std::string before = testing::read_file_bytes(path);
  ASSERT_FALSE(before.empty());
  testing::LogCapture log;
  auto c = open_store(path);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().code, "VERSION_UNSUPPORTED");
  EXPECT_EQ(c.error().message, kVersionUnsupportedMessage);
  EXPECT_TRUE(log.stop().empty());
  EXPECT_EQ(testing::read_file_bytes(path), before);
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));

  // A plain open does no version check, so it can confirm that the stamp is still 5.
  Connection plain = open_plain();
  EXPECT_EQ(*schema_version(plain), 5);
}

// A file that never was in write-ahead-log mode (made by another tool, or
// by an older engine) must not have its header switched either.
TEST_F(SchemaTest, NewerVersionInRollbackJournalModeIsLeftUntouched) {
  {
    Connection c = open_plain();
    ASSERT_TRUE(c.execute_batch("PRAGMA journal_mode = DELETE; CREATE TABLE later (x);"
                                "PRAGMA user_version = 9")
                    .ok());
  }
  // A switch to write-ahead logging would change the file's bytes, so equality below shows that
  // the version is checked before the journal mode is set.
  const std::string before = testing::read_file_bytes(path);
  auto c = open_store(path);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().code, "VERSION_UNSUPPORTED");
  EXPECT_EQ(testing::read_file_bytes(path), before);
}

TEST_F(SchemaTest, DanglingForeignKeyRollsEveryStepBack) {
  Connection c = open_plain();
  build_version(c, 1);
  // Goes in while foreign keys are off, the engine's default for a new connection; with them on,
  // the media row would be refused.
  ASSERT_TRUE(c.execute_batch(
                   "INSERT INTO deals VALUES ('d1', 'gone', '{}', 1);"  // no foreign key: fine
                   "INSERT INTO media VALUES ('m1', 'gone', 'public', 'image', 'a.jpg', "
                   "'image/jpeg', 1, 'h', 0, 'attached', 't')")
                  .ok());
  // Switching enforcement on does not examine rows already stored, so the dangling row remains for
  // the check inside the run to find.
  ASSERT_TRUE(c.execute_batch("PRAGMA foreign_keys = ON").ok());
  testing::LogCapture log;
  auto r = migrate_schema(c, 4);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "STORAGE_ERROR");
  EXPECT_EQ(r.error().message, kMigrationFailedMessage);
  // Only the media row counts as broken, since deals has no foreign key. Step 2 itself ran without
  // error, and steps 3 and 4 are never started.
  EXPECT_EQ(log.stop(),
            (Lines{"INFO schema migration 1 -> 2 started",
                   "ERROR schema migration 2 left 1 broken foreign keys; every step rolled back"}));
  EXPECT_EQ(*schema_version(c), 1);
  EXPECT_FALSE(*table_exists(c, "receipt_prints"));
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 1);  // on again
}

TEST_F(SchemaTest, FailedStepKeepsEarlierStepsOut) {
  Connection c = open_plain();
  build_version(c, 2);
  // Something in the way of migration 4 only.
  ASSERT_TRUE(c.execute_batch("CREATE TABLE deals_sort (x)").ok());
  testing::LogCapture log;
  auto r = migrate_schema(c, 4);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kMigrationFailedMessage);
  // Tables and indexes share one set of names, so migration 4 cannot create its index deals_sort
  // while this table exists.
  const std::string engine = "there is already a table named deals_sort";
  // The order of the two ERROR lines is part of the check: the runner logs its own line before
  // storage_error adds the engine's.
  EXPECT_EQ(log.stop(),
            (Lines{"INFO schema migration 2 -> 3 started", "INFO schema migration 3 -> 4 started",
                   "ERROR schema migration 4 failed (" + engine + "); every step rolled back",
                   "ERROR sqlite error: " + engine}));
  EXPECT_EQ(*schema_version(c), 2);
  EXPECT_FALSE(*table_exists(c, "client_reminders"));  // migration 3 undone too
}

TEST_F(SchemaTest, FullDiskDuringMigrationReportsTheFullDisk) {
  Connection c = open_plain();
  // The schema takes page 1 and the filler table page 2, so the first table of migration 1 finds
  // no page left. The limit belongs to the connection, so the migration must run on this same one.
  ASSERT_TRUE(c.execute_batch("CREATE TABLE filler (x); PRAGMA max_page_count = 2").ok());
  testing::LogCapture log;
  auto r = migrate_schema(c, 4);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kStorageFullMessage);
  auto lines = log.stop();
  ASSERT_EQ(lines.size(), 2u);  // started, failed; no "sqlite error" line for a full disk
  // rfind with start 0 answers 0 only if the line begins with this text; the engine's wording
  // after the bracket is left open.
  EXPECT_EQ(lines[1].rfind("ERROR schema migration 1 failed (", 0), 0u);
  EXPECT_EQ(*schema_version(c), 0);
}

TEST_F(SchemaTest, BusyDatabaseDuringMigrationReportsBusy) {
  Connection writer = open_plain();
  // In write-ahead-log mode a reader is not blocked by a writer, so migrate_schema can still read
  // the version and meets the lock only when its first step writes.
  ASSERT_TRUE(writer.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE filler (x)").ok());
  auto hold = Transaction::begin(writer, TransactionKind::Immediate);
  ASSERT_TRUE(hold.ok());
  Connection c = open_plain();
  // Without a waiting time the lock is reported at once.
  ASSERT_TRUE(c.execute_batch("PRAGMA busy_timeout = 0").ok());
  testing::LogCapture log;
  auto r = migrate_schema(c, 4);
  log.stop();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kStorageBusyMessage);
  EXPECT_FALSE(c.in_transaction());
}

TEST_F(SchemaTest, DamagedFileFailsTheOpenWithTheDamagedMessage) {
  {
    std::ofstream out(path, std::ios::binary);
    // Writes 300 times 16 bytes, 4800 in all, so the file is long enough to have a header but does
    // not start with the engine's.
    for (int i = 0; i < 300; ++i) out << "garbage garbage ";
  }
  testing::LogCapture log;
  auto c = open_store(path);
  auto lines = log.stop();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().code, "STORAGE_ERROR");
  EXPECT_TRUE(is_damaged_file_message(c.error().message));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR sqlite error: file is not a database");
}

TEST_F(SchemaTest, PathsThatAreNotFilesAreRefused) {
  testing::LogCapture log;
  // The explicit length 3 keeps the NUL and the b; built from the literal alone the string would
  // be just "a".
  auto nul = open_store(std::string("a\0b", 3));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().message, kStorageFailedMessage);
  // Opening may create a missing file but not a missing folder.
  auto folder = open_store(dir.path() / "no-such-folder" / "hesto.sqlite");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, kStorageFailedMessage);
  EXPECT_EQ(log.stop().size(), 2u);
}

TEST_F(SchemaTest, NewFilesArePrivateToTheUser) {
  // Under mask 022 a new file would normally come out as 0644, so 0600 below must come from the
  // opening code and not from the environment of the test run.
  const mode_t old_mask = umask(022);
  {
    testing::LogCapture quiet;
    auto c = open_store(path);
    ASSERT_TRUE(c.ok());
    // A write makes sure that the -wal and -shm files exist. They are examined while the
    // connection is open, because closing the last one removes them.
    ASSERT_TRUE(c->execute_batch("INSERT INTO meta VALUES ('k', 'v')").ok());
    for (const std::string& p : {path, path + "-wal", path + "-shm"}) {
      struct stat st {};
      ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
  }
  umask(old_mask);
}

// Connection::open accepts URIs, under which this name would mean the file x.sqlite. The test
// requires open_store to take it literally, with the prefix as part of the name.
TEST_F(SchemaTest, RelativePathStartingWithFileIsAFile) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    auto c = open_store("file:x.sqlite");
    EXPECT_TRUE(c.ok());
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:x.sqlite"));
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  std::filesystem::current_path(cwd);
}

TEST_F(SchemaTest, MemoryConnectionIsAtTheCurrentVersion) {
  testing::LogCapture log;
  auto c = open_memory_connection();
  log.stop();
  ASSERT_TRUE(c.ok());
  // Compared with the constant and not with 4, so it also holds in a build with the extra
  // migration.
  EXPECT_EQ(*schema_version(*c), kSchemaVersion);
  EXPECT_TRUE(*table_exists(*c, "receipt_prints"));
  EXPECT_FALSE(*table_exists(*c, "properties_sort"));  // an index, not a table
  EXPECT_EQ(query_int(*c, "PRAGMA foreign_keys"), 1);
}

}  // namespace
}  // namespace hesto
