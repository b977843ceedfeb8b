/*
 * Checks the meta functions on the connection of the MemoryStoreTest fixture. The tests cover the
 * round trip of a value, binding of hostile keys, refusal of a non-text value, the statement cache
 * and rollback with the caller's transaction.
 */
#include "store/meta.h"

#include <gtest/gtest.h>

#include "store/storage_error.h"
#include "store/store_open.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

using MetaTest = testing::MemoryStoreTest;

TEST_F(MetaTest, RoundTripsOverwritesAndDeletes) {
  EXPECT_EQ(*read_meta(c(), "office.profile"), std::nullopt);
  ASSERT_TRUE(write_meta(c(), "office.profile", "{\"name\":\"مكتب\"}").ok());
  ASSERT_TRUE(write_meta(c(), "office.profile", "{\"name\":\"مكتب الفرات\"}").ok());
  EXPECT_EQ(*read_meta(c(), "office.profile"), "{\"name\":\"مكتب الفرات\"}");
  EXPECT_EQ(*read_meta_plain(c(), "office.profile"), "{\"name\":\"مكتب الفرات\"}");
  // A count of 1 after two writes shows that the second replaced the row instead of adding
  // another.
  auto rows = c().prepare("SELECT COUNT(*) FROM meta");
  ASSERT_TRUE(rows->step_row().ok());
  EXPECT_EQ(*rows->column_int64(0), 1);

  ASSERT_TRUE(write_meta(c(), "session.used", "").ok());  // empty value is a value
  EXPECT_EQ(*read_meta(c(), "session.used"), "");

  ASSERT_TRUE(delete_meta(c(), "office.profile").ok());
  ASSERT_TRUE(delete_meta(c(), "office.profile").ok());  // missing key: silent
  EXPECT_EQ(*read_meta(c(), "office.profile"), std::nullopt);
}

TEST_F(MetaTest, KeysAreBoundNotWrittenIntoTheText) {
  const std::string key = "x'); DROP TABLE meta; --";
  ASSERT_TRUE(write_meta(c(), key, "v").ok());
  EXPECT_EQ(*read_meta(c(), key), "v");
}

TEST_F(MetaTest, NonTextValueIsAStorageError) {
  // x'33' is a blob literal holding the single byte of the character 3, so the read must fail on
  // the column's type, not its content.
  exec("INSERT INTO meta VALUES ('rules.version', x'33')");
  // Capture starts after the insert, so the one expected entry comes from the read alone.
  testing::LogCapture log;
  auto r = read_meta(c(), "rules.version");
  EXPECT_EQ(log.stop().size(), 1u);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "STORAGE_ERROR");
  EXPECT_EQ(r.error().message, kStorageFailedMessage);
}

TEST_F(MetaTest, PlainReadLeavesNoCachedStatement) {
  const int before = c().cached_statement_count();
  ASSERT_TRUE(read_meta_plain(c(), "k").ok());
  EXPECT_EQ(c().cached_statement_count(), before);
}

TEST_F(MetaTest, TakesPartInTheCallersTransaction) {
  {
    // The scope ends without a commit, so a surviving row would mean write_meta had committed by
    // itself.
    auto tx = Transaction::begin(c());
    ASSERT_TRUE(write_meta(c(), "k", "v").ok());
  }  // rolled back
  EXPECT_EQ(*read_meta(c(), "k"), std::nullopt);
}

}  // namespace
}  // namespace hesto
