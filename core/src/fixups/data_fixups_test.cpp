/*
 * Plants rows straight into a scratch database, opens it again through open_store and checks the
 * stored data and the log lines of that open. SetUp makes the tables; each test then writes over a
 * plain connection inside a block, so that this connection is gone before open_store gets the
 * file. Stored values are read back over another plain connection, which runs no repair. The
 * repairs are reached only through open_store, so the tests also show that the open succeeds when
 * one of them fails.
 */
#include "fixups/data_fixups.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "deals/deal_record.h"
#include "store/store_open.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

using Lines = std::vector<std::string>;

// A store at the current version, filled by the test through a plain
// connection (as an earlier build would have left it), then reopened.
class DataFixupTest : public ::testing::Test {
 protected:
  // The first open creates the tables that the inserts below need. Its result is a temporary, so
  // the store is closed again before the test body starts.
  void SetUp() override {
    testing::LogCapture quiet;
    ASSERT_TRUE(open_store(path).ok());
  }

  Connection plain() {
    auto c = Connection::open(path);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }

  void exec(Connection& c, const std::string& sql, std::initializer_list<std::string> args = {}) {
    auto s = c.prepare(sql);
    ASSERT_TRUE(s.ok()) << s.failure().description;
    int i = 1;
    for (const auto& a : args) ASSERT_TRUE(s->bind_text(i++, a).ok());
    ASSERT_TRUE(s->execute().ok()) << sql;
  }

  void add_property(Connection& c, const std::string& id, int sort, const std::string& specs,
                    const std::string& key) {
    // exec binds text alone, so the integer sort key is put into the SQL itself. A lower sort
    // stands for an older listing.
    exec(c,
         "INSERT INTO properties (id, version, specifications, offer, state, created_at, "
         "updated_at, plot_key, sort_key) VALUES (?1, 1, ?2, '{}', '{}', 't', 't', ?3, " +
             std::to_string(sort) + ")",
         {id, specs, key});
  }

  std::optional<std::string> plot_key(Connection& c, const std::string& id) {
    auto s = c.prepare("SELECT plot_key FROM properties WHERE id = ?1");
    EXPECT_TRUE(s->bind_text(1, id).ok());
    EXPECT_TRUE(s->step_row().ok());
    return *s->column_optional_text(0);
  }

  std::string deal_data(Connection& c, const std::string& id) {
    auto s = c.prepare("SELECT data FROM deals WHERE id = ?1");
    EXPECT_TRUE(s->bind_text(1, id).ok());
    EXPECT_TRUE(s->step_row().ok());
    return *s->column_text(0);
  }

  // Reopens with open_store; answers the log lines of the open.
  Lines reopen() {
    testing::LogCapture log;
    auto c = open_store(path);
    EXPECT_TRUE(c.ok());
    return log.stop();
  }

  testing::ScratchFolder dir;
  std::string path = dir.file("hesto.sqlite");
};

std::string specs(const std::string& section, const std::string& plot) {
  // Section and plot go into the JSON unescaped, so callers pass text without quotes or
  // backslashes.
  return R"({"propertyType":"house","district":"المنصور","sectionNumber":")" + section +
         R"(","plotNumber":")" + plot + R"(","areaSqm":"200"})";
}

TEST_F(DataFixupTest, CurrentPlotKeysAreReadAndNothingIsWritten) {
  {
    Connection c = plain();
    // The literal is split because a hex escape takes every hex digit that follows: \x1f5 would be
    // read as one escape, not as the separator and a 5.
    add_property(c, "p1", 1, specs("12", "5"), "12\x1f" "5");
    add_property(c, "p2", 2, specs("12", "6"), "12\x1f" "6");
  }
  testing::LogCapture quiet;
  auto c = open_store(path);
  ASSERT_TRUE(c.ok());
  // Counts rows inserted, updated or deleted since this connection was opened, so 0 also rules out
  // writing a key back unchanged.
  EXPECT_EQ(sqlite3_total_changes64(c->raw()), 0);
}

TEST_F(DataFixupTest, OlderListingTakesTheNewKeyOfTwoThatNowCollide) {
  {
    Connection c = plain();
    // This row and the next both come to 12 and 5 under the current rule. The newer one is
    // inserted first, so a pass in insertion order would give it the key; by sort key the older
    // one takes it and the newer keeps 12 and 05.
    add_property(c, "newer", 2, specs("12", "05"), "12\x1f" "05");
    add_property(c, "older", 1, specs("012", "5"), "012\x1f" "5");
    add_property(c, "plain", 3, specs("\xd9\xa1\xd9\xa3", "7"), "old-form-13-7");  // Arabic 13
    add_property(c, "broken", 4, "{\"district\":\"x\"}", "kept-1");  // not readable
    add_property(c, "emptied", 5, specs("", "9"), "kept-2");         // no key any more
  }
  EXPECT_TRUE(reopen().empty());
  Connection c = plain();
  EXPECT_EQ(plot_key(c, "older"), "12\x1f" "5");
  EXPECT_EQ(plot_key(c, "newer"), "12\x1f" "05");
  EXPECT_EQ(plot_key(c, "plain"), "13\x1f" "7");
  EXPECT_EQ(plot_key(c, "broken"), "kept-1");
  EXPECT_EQ(plot_key(c, "emptied"), "kept-2");
}

TEST_F(DataFixupTest, UnreadableRowStopsTheRefreshWithoutFailingTheOpen) {
  {
    Connection c = plain();
    // Sorts before the unreadable row and is due the key 12 and 5, so finding it unchanged shows
    // that a failure at p2 leaves no partial refresh.
    add_property(c, "p1", 1, specs("012", "5"), "012\x1f" "5");
    // x'41' is a blob literal, and SQLite keeps a blob as a blob even in a text column, so reading
    // this key as text fails.
    exec(c,
         "INSERT INTO properties (id, version, specifications, offer, state, created_at, "
         "updated_at, plot_key, sort_key) VALUES ('p2', 1, '{}', '{}', '{}', 't', 't', x'41', 2)");
  }
  const Lines lines = reopen();
  ASSERT_EQ(lines.size(), 2u);
  // rfind with start 0 can match only at the very beginning, so this tests the prefix and leaves
  // the rest of the line open.
  EXPECT_EQ(lines[0].rfind("ERROR sqlite error: invalid column type BLOB", 0), 0u);
  EXPECT_EQ(lines[1], "WARN plot keys not refreshed: STORAGE_ERROR");
  Connection c = plain();
  EXPECT_EQ(plot_key(c, "p1"), "012\x1f" "5");  // left as it was
}

Deal make_deal(const std::string& id, int receipts, bool stamped) {
  Deal d;
  d.fee_rule = 2;
  d.id = id;
  d.property_id = "p-" + id;
  d.title = "المنصور · 200 م²";
  d.amount = "150000000.000";
  d.rate = "1";
  d.start = d.date = "2023-05-01";
  d.fee = "1500000.000";
  d.buyer = "أحمد";
  d.phone = "07701234567";
  for (int i = 0; i < receipts; ++i) {
    Receipt r;
    r.id = id + "-r" + std::to_string(i);
    r.amount = "500000.000";
    r.date = "2023-05-01";
    if (stamped) r.recorded_at = "2023-05-01T10:00:00.000Z";
    d.receipts.push_back(r);
  }
  return d;
}

void add_deal(Connection& c, const std::string& id, const std::string& data, int sort) {
  // No column list: the values go by position, so a column added to deals or moved breaks this
  // insert.
  auto s = c.prepare("INSERT INTO deals VALUES (?1, 'p', ?2, ?3)");
  ASSERT_TRUE(s->bind_text(1, id).ok());
  ASSERT_TRUE(s->bind_text(2, data).ok());
  ASSERT_TRUE(s->bind_int64(3, sort).ok());
  ASSERT_TRUE(s->execute().ok());
}

void add_audit(Connection& c, const std::string& deal, const std::string& action,
               const std::string& at) {
  auto s = c.prepare(
      "INSERT INTO audit (at, action, entity, entity_id, detail) VALUES (?1, ?2, 'deal', ?3, "
      "'{}')");
  ASSERT_TRUE(s->bind_text(1, at).ok());
  ASSERT_TRUE(s->bind_text(2, action).ok());
  ASSERT_TRUE(s->bind_text(3, deal).ok());
  ASSERT_TRUE(s->execute().ok());
}

TEST_F(DataFixupTest, ReceiptsGetTheirAuditTimesOnceOnly) {
  const std::string at = "2023-05-01T10:00:00.000Z";
  {
    Connection c = plain();
    Deal d = make_deal("d1", 3, false);
    d.commission_pending = true;
    add_deal(c, "d1", write_deal_json(d), 1);
    add_deal(c, "d2", write_deal_json(make_deal("d2", 2, true)), 2);  // already stamped
    // Three equal times for three receipts: the stamps expected below step by one millisecond,
    // .000, .001 and .002, so they stay distinct and in receipt order.
    for (int i = 0; i < 3; ++i) add_audit(c, "d1", "receipt.create", at);
  }
  EXPECT_EQ(reopen(), Lines{"INFO entry stamps added to 1 deal(s) from earlier builds"});
  Connection c = plain();
  auto d1 = parse_deal_json(deal_data(c, "d1"));
  ASSERT_TRUE(d1.ok());
  ASSERT_EQ(d1->receipts.size(), 3u);
  EXPECT_EQ(d1->receipts[0].recorded_at, "2023-05-01T10:00:00.000Z");
  EXPECT_EQ(d1->receipts[1].recorded_at, "2023-05-01T10:00:00.001Z");
  EXPECT_EQ(d1->receipts[2].recorded_at, "2023-05-01T10:00:00.002Z");
  EXPECT_EQ(deal_data(c, "d2"), write_deal_json(make_deal("d2", 2, true)));

  EXPECT_TRUE(reopen().empty());  // repaired: nothing more to do
}

TEST_F(DataFixupTest, ReturnedDealGetsTheLaterRelistTime) {
  {
    Connection c = plain();
    Deal d = make_deal("d1", 0, false);
    // Marked returned but without returned_at, with two audit rows competing for the one stamp;
    // the June row must win over the May row.
    d.returned = true;
    add_deal(c, "d1", write_deal_json(d), 1);
    add_audit(c, "d1", "deal.relist", "2023-05-01T10:00:00.000Z");
    add_audit(c, "d1", "deal.relist", "2023-06-01T10:00:00.000Z");
  }
  EXPECT_EQ(reopen(), Lines{"INFO entry stamps added to 1 deal(s) from earlier builds"});
  Connection c = plain();
  EXPECT_EQ(parse_deal_json(deal_data(c, "d1"))->returned_at, "2023-06-01T10:00:00.000Z");
}

TEST_F(DataFixupTest, UnreadableDealsAreCountedAtEveryOpen) {
  {
    Connection c = plain();
    add_deal(c, "bad", "{not json", 1);
    Deal d = make_deal("short", 2, false);  // two receipts, one audit row: left alone
    d.commission_pending = true;
    add_deal(c, "short", write_deal_json(d), 2);
    add_audit(c, "short", "receipt.create", "2023-05-01T10:00:00.000Z");
  }
  // The second round shows that a bad row is reported again at the next open. The line counts 1,
  // not 2: the deal with too few audit rows is readable and is passed over silently.
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(reopen(), Lines{"WARN entry stamps: 1 deal(s) could not be read"});
  Connection c = plain();
  EXPECT_EQ(deal_data(c, "bad"), "{not json");
}

TEST_F(DataFixupTest, FailureRollsEveryDealBack) {
  const std::string original = [] {
    Deal d = make_deal("d1", 1, false);
    d.commission_pending = true;
    return write_deal_json(d);
  }();
  {
    Connection c = plain();
    add_deal(c, "d1", original, 1);
    add_audit(c, "d1", "receipt.create", "2023-05-01T10:00:00.000Z");
    Deal d2 = make_deal("d2", 1, false);
    d2.commission_pending = true;
    add_deal(c, "d2", write_deal_json(d2), 2);
    // A blob in place of the time makes reading d2's audit row fail after d1, which has the lower
    // sort, was handled.
    exec(c,
         "INSERT INTO audit (at, action, entity, entity_id, detail) VALUES (x'00', "
         "'receipt.create', 'deal', 'd2', '{}')");
  }
  const Lines lines = reopen();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("ERROR sqlite error: ", 0), 0u);
  EXPECT_EQ(lines[1], "WARN early entries not stamped: STORAGE_ERROR");
  Connection c = plain();
  EXPECT_EQ(deal_data(c, "d1"), original);  // stamped first, then rolled back
}

}  // namespace
}  // namespace hesto
