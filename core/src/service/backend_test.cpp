/*
 * Checks how the store connection is replaced or cleaned while the service keeps running, and how
 * locking the session behaves. Each test builds its own BackendHarness and changes the Backend
 * inside with_backend, which holds the mutex that these functions require. The outcome is then
 * read back through SQL queries, Backend fields or whole operations.
 */
#include "service/backend.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "service/dispatcher.h"
#include "testing/backend_harness.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

using testing::BackendHarness;

TEST(BackendStore, TheMemoryStoreRefusesEverythingUntilTheStoreIsReopened) {
  BackendHarness harness;
  // This row tells which database is behind the connection: it counts 0 in the memory store and 1
  // again once the file is reopened.
  harness.execute("INSERT INTO meta (key, value) VALUES ('kept', 'yes')");
  auto memory = harness.service().with_backend([](Backend& b) { return open_memory_store(b); });
  ASSERT_TRUE(memory.ok());
  // An empty database with every table of the schema, behind the flag.
  EXPECT_EQ(harness.query_int("SELECT COUNT(*) FROM operations"), 0);
  EXPECT_EQ(harness.query_int("SELECT COUNT(*) FROM meta WHERE key = 'kept'"), 0);
  // "nonsense" gets the restore error too, not an unknown-command one, so the flag must be tested
  // before the name is looked up.
  for (const char* name : {"bootstrap", "session_lock", "audit_list", "nonsense"}) {
    auto refused = harness.call(name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error(), restore_failed_error()) << name;
  }

  auto reopened = harness.service().with_backend([](Backend& b) { return reopen_store(b); });
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(harness.query_int("SELECT COUNT(*) FROM meta WHERE key = 'kept'"), 1);
  EXPECT_TRUE(harness.call("session_lock").ok());
}

TEST(BackendStore, AFailedReopenLeavesTheBackendAsItWas) {
  BackendHarness harness;
  harness.service().with_backend([](Backend& b) {
    ASSERT_TRUE(open_memory_store(b).ok());
    // A folder that does not exist makes the coming reopen fail.
    b.data_dir = b.data_dir / "missing" / "folder";
  });
  auto reopened = harness.service().with_backend([](Backend& b) { return reopen_store(b); });
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error().code, "STORAGE_ERROR");
  EXPECT_TRUE(harness.service().with_backend([](Backend& b) { return b.restore_failed; }));
  // The query can succeed only while the memory connection and its schema are still in place.
  EXPECT_EQ(harness.query_int("SELECT COUNT(*) FROM operations"), 0);
}

TEST(BackendStore, ResettingRollsBackAnOpenTransaction) {
  BackendHarness harness;
  // With no COMMIT the connection stays out of autocommit mode, the state in which
  // reset_connection has work to do.
  harness.execute("BEGIN; INSERT INTO meta (key, value) VALUES ('open', '1')");
  harness.service().with_backend([](Backend& b) {
    reset_connection(b);
    EXPECT_FALSE(b.store.in_transaction());
    reset_connection(b);  // a second call finds nothing to do
  });
  EXPECT_EQ(harness.query_int("SELECT COUNT(*) FROM meta WHERE key = 'open'"), 0);
}

TEST(SessionLock, ClosesTheSessionEvenWhenLockedAndAnswersAnEmptyObject) {
  BackendHarness harness;
  harness.unlock_session({"office", "owner:p1"});
  // Expected values count from here: epoch + 1 after the first lock and epoch + 2 after the
  // second, although the session is already locked by then.
  const auto epoch = harness.service().with_backend([](Backend& b) { return b.session.lock_epoch; });
  for (int i = 1; i <= 2; ++i) {
    auto answer = harness.call("session_lock", "null");
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, ReplyValue::object());
    harness.service().with_backend([&](Backend& b) {
      EXPECT_FALSE(b.session.unlocked);
      EXPECT_TRUE(b.session.open_scopes.empty());
      EXPECT_EQ(b.session.lock_epoch, epoch + i);
    });
  }
}

}  // namespace
}  // namespace hesto
