/*
 * Checks how an SQLite failure turns into the CoreError the caller gets, and which failures also
 * leave a log line. The first tests hand made-up SqliteFailure values to storage_error. The
 * StorageSituationTest cases provoke real refusals in a scratch folder and send the failure they
 * get through the same function. Where the log matters, LogCapture starts after the setup, right
 * before storage_error, so it sees just what the mapping writes.
 */
#include "store/storage_error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "testing/store_scratch.h"

namespace hesto {
namespace {

TEST(StorageErrorTest, DamagedFileMessageIs243Bytes) {
  // size() counts bytes, not letters, so any change to the text that alters its length must change
  // this number too.
  EXPECT_EQ(kStorageDamagedMessage.size(), 243u);
  EXPECT_TRUE(is_damaged_file_message(std::string(kStorageDamagedMessage)));
  EXPECT_FALSE(is_damaged_file_message(kStorageFailedMessage));
}

TEST(StorageErrorTest, ClassifiesByPrimaryCode) {
  struct Case {
    // No value means a failure that carries no engine code; it has to end in the generic message.
    std::optional<int> code;
    std::string_view message;
    bool logs;
  } cases[] = {
      {SQLITE_BUSY, kStorageBusyMessage, false},
      {SQLITE_BUSY_SNAPSHOT, kStorageBusyMessage, false},  // 517
      {SQLITE_LOCKED, kStorageBusyMessage, false},
      {SQLITE_LOCKED_SHAREDCACHE, kStorageBusyMessage, false},
      {SQLITE_FULL, kStorageFullMessage, false},
      {SQLITE_CORRUPT, kStorageDamagedMessage, true},
      {SQLITE_CORRUPT_INDEX, kStorageDamagedMessage, true},
      {SQLITE_NOTADB, kStorageDamagedMessage, true},
      {SQLITE_IOERR, kStorageFailedMessage, true},
      {SQLITE_IOERR_FSYNC, kStorageFailedMessage, true},
      {SQLITE_READONLY, kStorageFailedMessage, true},
      {SQLITE_CONSTRAINT_UNIQUE, kStorageFailedMessage, true},
      {std::nullopt, kStorageFailedMessage, true},
  };
  for (const Case& k : cases) {
    // The -1 only labels the trace of the case without a code; storage_error still gets the empty
    // optional.
    SCOPED_TRACE(k.code.value_or(-1));
    testing::LogCapture log;
    CoreError e = storage_error(SqliteFailure{k.code, "the description"});
    auto lines = log.stop();
    EXPECT_EQ(e.code, "STORAGE_ERROR");
    EXPECT_EQ(e.message, k.message);
    if (k.logs) {
      // Comparing the whole list proves that exactly one line was written, not merely that this
      // one is among them.
      EXPECT_EQ(lines, std::vector<std::string>{"ERROR sqlite error: the description"});
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(StorageErrorTest, TryMacrosMapOnce) {
  auto f = []() -> Result<int> {
    // On failure the macro returns from the lambda with the error already mapped, so the next line
    // runs only with a value.
    HESTO_STORE_TRY_ASSIGN(int v, SqlResult<int>(SqliteFailure{SQLITE_FULL, "full"}));
    return v;
  };
  auto r = f();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kStorageFullMessage);
  EXPECT_EQ(*into_result(SqlResult<int>(3)), 3);
}

// Real engine situations, each mapped to its message.
class StorageSituationTest : public ::testing::Test {
 protected:
  testing::ScratchFolder dir;
  std::string path = dir.file("hesto.sqlite");

  Connection open(const std::string& p) {
    auto c = Connection::open(p);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
};

TEST_F(StorageSituationTest, SecondWriterIsBusy) {
  Connection a = open(path);
  ASSERT_TRUE(a.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t(x)").ok());
  // An immediate transaction takes the write lock at its start, so the second connection is
  // refused although nothing has been written yet.
  auto hold = Transaction::begin(a, TransactionKind::Immediate);
  ASSERT_TRUE(hold.ok());
  Connection b = open(path);
  // With no waiting time the insert fails at once instead of waiting for a lock this test never
  // releases.
  ASSERT_TRUE(b.execute_batch("PRAGMA busy_timeout = 0").ok());
  auto r = b.execute_batch("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(r.ok());
  testing::LogCapture log;
  EXPECT_EQ(storage_error(std::move(r).failure()).message, kStorageBusyMessage);
  EXPECT_TRUE(log.stop().empty());
}

TEST_F(StorageSituationTest, FullDatabaseIsDiskFull) {
  Connection a = open(path);
  ASSERT_TRUE(a.execute_batch("CREATE TABLE t(x); PRAGMA max_page_count = 3").ok());
  // With 4096-byte pages the blob needs about 25 pages, far over the limit of 3.
  auto r = a.execute_batch("INSERT INTO t VALUES (zeroblob(100000))");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().primary_code(), SQLITE_FULL);
  EXPECT_EQ(storage_error(std::move(r).failure()).message, kStorageFullMessage);
}

TEST_F(StorageSituationTest, GarbageFileIsDamaged) {
  {
    std::ofstream out(path, std::ios::binary);
    // 512 times 15 bytes gives 7680 bytes that do not begin with SQLite's header text. The block
    // closes the stream, so they are on disk before the engine reads.
    for (int i = 0; i < 512; ++i) out << "not a database ";
  }
  Connection a = open(path);  // opening is lazy; the first read finds out
  auto r = a.execute_batch("SELECT * FROM sqlite_master");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().primary_code(), SQLITE_NOTADB);
  testing::LogCapture log;
  EXPECT_EQ(storage_error(std::move(r).failure()).message, kStorageDamagedMessage);
  auto lines = log.stop();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR sqlite error: ", 0), 0u);
}

TEST_F(StorageSituationTest, ReadOnlyFileIsTheGenericFailure) {
  {
    // The block closes this connection before the mode changes, so the later one opens the file
    // afresh.
    Connection a = open(path);
    ASSERT_TRUE(a.execute_batch("CREATE TABLE t(x)").ok());
  }
  ASSERT_EQ(chmod(path.c_str(), 0400), 0);
  // The engine falls back to read-only on a file it cannot write; root can
  // write anyway, so there the URI asks for read-only instead.
  Connection a = open(geteuid() == 0 ? "file:" + path + "?mode=ro" : path);
  auto r = a.execute_batch("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().primary_code(), SQLITE_READONLY);
  testing::LogCapture log;
  EXPECT_EQ(storage_error(std::move(r).failure()).message, kStorageFailedMessage);
  EXPECT_EQ(log.stop().size(), 1u);
}

}  // namespace
}  // namespace hesto
