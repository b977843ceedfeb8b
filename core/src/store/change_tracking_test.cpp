/*
 * Runs the listing counter and the per-table id tracking against live connections. The usual
 * sequence is to install with a first call, write rows with plain SQL, and compare the next
 * answer, since the first call only ever reports none. The tests also remove tracking objects by
 * hand, roll transactions back and reopen a store file to check when none must come back. In the
 * expectations the leading * unwraps the Result, which leaves the optional to compare with nullopt
 * or a value.
 */
#include "store/change_tracking.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/store_open.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

using ListingCounterTest = testing::MemoryStoreTest;

// The ASSERT macros need a void function, and a failure in here ends only this helper, not the
// calling test.
void insert_property(Connection& c, const std::string& id, int sort) {
  auto s = c.prepare(
      "INSERT INTO properties (id, version, specifications, offer, state, created_at, "
      "updated_at, sort_key) VALUES (?1, 1, '{}', '{}', '{}', 't', 't', ?2)");
  ASSERT_TRUE(s->bind_text(1, id).ok());
  ASSERT_TRUE(s->bind_int64(2, sort).ok());
  ASSERT_TRUE(s->execute().ok());
}

TEST_F(ListingCounterTest, CountsRowWritesAfterInstalling) {
  EXPECT_EQ(*listing_write_count(c()), std::nullopt);  // installed now
  // A count of 0 differs from none: the counter was already in place and no row has been written.
  EXPECT_EQ(*listing_write_count(c()), 0);
  insert_property(c(), "p1", 1);
  insert_property(c(), "p2", 2);
  exec("UPDATE properties SET version = 2 WHERE id = 'p1'");
  // Two inserts and one updated row make 3.
  EXPECT_EQ(*listing_write_count(c()), 3);
  exec("UPDATE properties SET version = version + 1");  // two rows
  exec("DELETE FROM properties WHERE id = 'p2'");
  // The triggers fire per row, not per statement: 3 so far, plus two rows updated, plus one
  // deleted, is 6.
  EXPECT_EQ(*listing_write_count(c()), 6);
  // Writes to other tables do not count.
  exec("INSERT INTO deals VALUES ('d', 'p1', '{}', 1)");
  EXPECT_EQ(*listing_write_count(c()), 6);
}

TEST_F(ListingCounterTest, RolledBackWritesLeaveNoTrace) {
  // Installing happens before the transaction, because SQLite would otherwise roll the temporary
  // table and triggers back with it.
  ASSERT_TRUE(listing_write_count(c()).ok());
  {
    // Never committed, so leaving the block undoes the insert together with the trigger's
    // increment. The expectation inside the block still sees 1.
    auto tx = Transaction::begin(c());
    insert_property(c(), "p1", 1);
    EXPECT_EQ(*listing_write_count(c()), 1);
  }
  EXPECT_EQ(*listing_write_count(c()), 0);
}

TEST_F(ListingCounterTest, ReinstallsWhenAnythingIsMissing) {
  // In turn these leave two triggers instead of three, a table without its row, no table at all,
  // and four triggers matching the prefix. Each must be taken as not installed.
  const char* breakages[] = {
      "DROP TRIGGER temp.hesto_listing_update",
      "DELETE FROM temp.hesto_listing_writes",
      "DROP TABLE temp.hesto_listing_writes",
      "CREATE TEMP TRIGGER hesto_listing_extra AFTER INSERT ON main.deals BEGIN SELECT 1; END",
  };
  for (const char* sql : breakages) {
    SCOPED_TRACE(sql);
    ASSERT_TRUE(listing_write_count(c()).ok());
    // The id contains the SQL text so that rows piling up over the rounds stay distinct. The
    // insert comes before the breakage, since once the table is dropped the remaining triggers
    // have nothing to update.
    insert_property(c(), std::string("p-") + sql, 1);
    exec(sql);
    EXPECT_EQ(*listing_write_count(c()), std::nullopt);
    // Only the last round creates this trigger, hence IF EXISTS. Left in place, it would keep the
    // trigger count at four and the next call would answer none again.
    exec("DROP TRIGGER IF EXISTS temp.hesto_listing_extra");
    // Installed again and counting.
    EXPECT_TRUE(listing_write_count(c())->has_value());
  }
}

// Both rounds open the same file. Its rows persist but the temporary schema ends with each
// connection, so the second round must install afresh and then name only d1, although d0 is still
// stored.
TEST(ChangeTrackingConnectionTest, EveryNewConnectionStartsWithNone) {
  testing::ScratchFolder dir;
  testing::LogCapture quiet;
  for (int round = 0; round < 2; ++round) {
    auto c = open_store(dir.file("hesto.sqlite"));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(*listing_write_count(*c), std::nullopt);
    EXPECT_EQ(*track_table_changes(*c, "deals", "deal"), std::nullopt);
    ASSERT_TRUE(c->execute_batch("INSERT INTO deals VALUES ('d" + std::to_string(round) +
                                 "', 'p', '{}', 1)")
                    .ok());
    EXPECT_EQ(track_table_changes(*c, "deals", "deal")->value(),
              std::vector<std::string>{"d" + std::to_string(round)});
  }
}

using TableChangesTest = testing::MemoryStoreTest;

TEST_F(TableChangesTest, NamesEachChangedRowOnce) {
  using Ids = std::vector<std::string>;
  EXPECT_EQ(*track_table_changes(c(), "deals", "deal"), std::nullopt);
  // An engaged but empty list means that tracking is in place and nothing changed; value() would
  // throw on none.
  EXPECT_EQ(track_table_changes(c(), "deals", "deal")->value(), Ids{});
  exec("INSERT INTO deals VALUES ('d1', 'p', '{}', 1); INSERT INTO deals VALUES ('d2', 'p', '{}', 2)");
  auto first = track_table_changes(c(), "deals", "deal")->value();
  // The query has no ORDER BY, so the order of the ids is not fixed and the test sorts them before
  // comparing.
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (Ids{"d1", "d2"}));
  exec("UPDATE deals SET data = '{\"x\":1}' WHERE id = 'd1'");  // records d1 twice
  EXPECT_EQ(track_table_changes(c(), "deals", "deal")->value(), Ids{"d1"});
  EXPECT_EQ(track_table_changes(c(), "deals", "deal")->value(), Ids{});
  exec("DELETE FROM deals WHERE id = 'd2'");
  // The row is gone by now, yet its id is still reported, so that a cache can drop it.
  EXPECT_EQ(track_table_changes(c(), "deals", "deal")->value(), Ids{"d2"});
  // An id change names the old and the new id.
  exec("UPDATE deals SET id = 'd9' WHERE id = 'd1'");
  auto renamed = track_table_changes(c(), "deals", "deal")->value();
  std::sort(renamed.begin(), renamed.end());
  EXPECT_EQ(renamed, (Ids{"d1", "d9"}));
}

TEST_F(TableChangesTest, TablesAreTrackedApart) {
  using Ids = std::vector<std::string>;
  ASSERT_TRUE(track_table_changes(c(), "deals", "deal").ok());
  ASSERT_TRUE(track_table_changes(c(), "clients", "client").ok());
  exec("INSERT INTO clients VALUES ('c1', '{}', 1)");
  EXPECT_EQ(track_table_changes(c(), "deals", "deal")->value(), Ids{});
  EXPECT_EQ(track_table_changes(c(), "clients", "client")->value(), Ids{"c1"});
}

// Without the remove trigger only three of the four objects are found. Reinstalling discards the
// record of d1, which is why the following call answers an empty list.
TEST_F(TableChangesTest, MissingTriggerReinstallsAndEmpties) {
  ASSERT_TRUE(track_table_changes(c(), "deals", "deal").ok());
  exec("INSERT INTO deals VALUES ('d1', 'p', '{}', 1)");
  exec("DROP TRIGGER temp.hesto_deal_remove");
  EXPECT_EQ(*track_table_changes(c(), "deals", "deal"), std::nullopt);
  EXPECT_EQ(track_table_changes(c(), "deals", "deal")->value(), std::vector<std::string>{});
  // Deleting proves that the dropped trigger was created again.
  exec("DELETE FROM deals");
  EXPECT_EQ(track_table_changes(c(), "deals", "deal")->value(), std::vector<std::string>{"d1"});
}

TEST_F(TableChangesTest, RolledBackChangesLeaveNoTrace) {
  // Installed outside the transaction, so only the insert and its recorded id are rolled back.
  ASSERT_TRUE(track_table_changes(c(), "deals", "deal").ok());
  {
    auto tx = Transaction::begin(c());
    exec("INSERT INTO deals VALUES ('d1', 'p', '{}', 1)");
  }
  EXPECT_EQ(track_table_changes(c(), "deals", "deal")->value(), std::vector<std::string>{});
}

TEST_F(TableChangesTest, PendingCountPeeksWithoutTakingTheChanges) {
  EXPECT_EQ(*pending_table_changes(c(), "deal"), std::nullopt);  // not installed yet
  EXPECT_EQ(*pending_table_changes(c(), "deal"), std::nullopt);  // and the peek installs nothing
  EXPECT_EQ(*track_table_changes(c(), "deals", "deal"), std::nullopt);
  EXPECT_EQ(*pending_table_changes(c(), "deal"), 0);
  exec("INSERT INTO deals VALUES ('d1', 'p', '{}', 1)");
  exec("UPDATE deals SET data = '{\"x\":1}' WHERE id = 'd1'");  // two writes recorded
  // One record for the insert and two for the update make 3. Asking twice shows that the peek
  // removes nothing; the tracking call below then yields one distinct id and empties the record.
  EXPECT_EQ(*pending_table_changes(c(), "deal"), 3);
  EXPECT_EQ(*pending_table_changes(c(), "deal"), 3);
  EXPECT_EQ(track_table_changes(c(), "deals", "deal")->value(), std::vector<std::string>{"d1"});
  EXPECT_EQ(*pending_table_changes(c(), "deal"), 0);
  testing::LogCapture quiet;
  EXPECT_FALSE(pending_table_changes(c(), "deal_changes; --").ok());
}

TEST_F(TableChangesTest, RefusesNamesThatAreNotPlainIdentifiers) {
  testing::LogCapture quiet;
  // The three cases are a table name with a semicolon and spaces, a tracking name with an
  // upper-case letter, and an empty table name.
  EXPECT_FALSE(track_table_changes(c(), "deals; DROP TABLE deals", "deal").ok());
  EXPECT_FALSE(track_table_changes(c(), "deals", "Deal").ok());
  EXPECT_FALSE(track_table_changes(c(), "", "deal").ok());
}

}  // namespace
}  // namespace hesto
