/*
 * Checks the clients page reply and the twin lookup against rows written straight into the scratch
 * store's tables. Each test puts requests and, where the count matters, properties, then asks
 * through the fixture's slots and reads the reply as JSON. The slots stay with the fixture between
 * calls, so a later call in a test starts from what an earlier one put back and still has to show
 * rows inserted since. Insertion order matters: a growing sort key makes the latest row the first
 * one listed.
 */
#include "clients/clients_page.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/store_scratch.h"

namespace hesto {
namespace {

struct Row {
  std::string id;
  std::string phone = "07700000000";
  bool active = true;
  std::string max = "1000";
  std::string name = "n";
};

class ClientsPageTest : public testing::MemoryStoreTest {
 protected:
  // The field values go into the JSON and the SQL unescaped, so a test must not use quotes or
  // backslashes in them.
  void put(const Row& r) {
    const std::string text = fmt::format(
        R"({{"id":"{}","name":"{}","phone":"{}","type":"sale","propertyType":"house","period":"monthly",)"
        R"("min":"","max":"{}","maxArea":"","criteria":{{}},"active":{}}})",
        r.id, r.name, r.phone, r.max, r.active ? "true" : "false");
    exec(fmt::format("INSERT INTO clients (id, data, sort_key) VALUES ('{}', '{}', {})", r.id, text, ++sort_key));
  }
  // Sale and house agree with what put() writes, so the asking price against a request's max is
  // what decides a fit.
  void add_property(std::string_view price) {
    const auto key = ++property_key;
    exec(fmt::format(R"(INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at,
          sort_key) VALUES ('p{}', 1, '{{"propertyType":"house","district":"d","areaSqm":"100"}}',
          '{{"transactionType":"sale","askingPrice":"{}"}}', '{{"kind":"listed","marketStatus":"available"}}',
          't', 't', {}))",
                     key, price, key));
  }
  ReplyValue page(const ClientsQuery& query) {
    auto answer = answer_clients_page(c(), slots, query);
    // EXPECT, not ASSERT, because a fatal assertion needs a function returning void; after a
    // failure the caller goes on with a default ReplyValue.
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().message);
    return answer.ok() ? answer.value() : ReplyValue();
  }
  static std::vector<std::string> row_ids(const ReplyValue& answer) {
    std::vector<std::string> out;
    for (const auto& row : answer["rows"]) out.push_back(row["id"]);
    return out;
  }
  ClientsCacheSlots slots;
  int sort_key = 0;
  int property_key = 0;
};

TEST_F(ClientsPageTest, ClampsSizeAndPage) {
  for (int i = 1; i <= 25; ++i) put({.id = fmt::format("c{:02}", i)});
  // With 25 rows at ten a page the last page is 3, so a request for page 9 ends there and shows
  // the five oldest rows.
  auto a = page({.page = 9, .size = 10});
  EXPECT_EQ(a["page"], 3);
  EXPECT_EQ(a["found"], 25);
  EXPECT_EQ(a["total"], 25);
  EXPECT_EQ(row_ids(a), (std::vector<std::string>{"c05", "c04", "c03", "c02", "c01"}));
  // A size of 0 is raised to 1 and a page below 1 becomes 1, so one row still comes back.
  EXPECT_EQ(page({.page = -3, .size = 0})["rows"].size(), 1u);
  EXPECT_EQ(page({.page = 0, .size = -5})["page"], 1);
  EXPECT_EQ(page({.size = 500})["rows"].size(), 25u);
  // No row passes the search, yet the page stays 1 and total still counts the whole list.
  auto none = page({.search = "nobody"});
  EXPECT_EQ(write_reply_text(none),
            R"({"found":0,"matchError":null,"matched":null,"page":1,"rows":[],"total":25,"twins":{}})");
}

TEST_F(ClientsPageTest, StateSearchAndTwins) {
  put({.id = "open-elsewhere", .phone = "07705558899"});
  // The fillers share another phone, so they add to the open count, 12 + 1 = 13, without becoming
  // twins of the ended rows.
  for (int i = 0; i < 12; ++i) put({.id = fmt::format("filler{}", i), .phone = "07800000000"});
  put({.id = "ended", .phone = "07705558899", .active = false, .name = "Ali"});
  put({.id = "ended-alone", .phone = "07711111111", .active = false});
  auto ended = page({.state = "closed"});
  EXPECT_EQ(row_ids(ended), (std::vector<std::string>{"ended-alone", "ended"}));
  EXPECT_EQ(ended["twins"].size(), 1u);
  // The twin is an open row, which the closed filter keeps off the page; it is found all the same.
  EXPECT_EQ(ended["twins"]["ended"]["id"], "open-elsewhere");
  EXPECT_EQ(page({.state = "active"})["found"], 13);
  EXPECT_EQ(page({.state = ""})["found"], 2);
  // The space typed inside the digits does not stop the search from finding 07705558899.
  EXPECT_EQ(row_ids(page({.search = "770 555"})), (std::vector<std::string>{"ended", "open-elsewhere"}));
  // A search of blanks alone filters nothing: all 13 open and 2 ended rows are found.
  EXPECT_EQ(page({.search = "   "})["found"], 15);
  EXPECT_EQ(page({.search = "ALI"})["found"], 1);
  auto all = page({.size = 100});
  EXPECT_EQ(all["twins"].size(), 1u);  // open rows get no entry
}

TEST_F(ClientsPageTest, MatchesCountAndMatchError) {
  put({.id = "fits"});
  put({.id = "too-poor", .max = "10"});
  put({.id = "ended", .active = false});
  add_property("500");
  // Only "fits" counts: 500 is within its max of 1000 but above the 10 of "too-poor", and the
  // ended request is not open.
  EXPECT_EQ(page({.matches = true})["matched"], 1);
  EXPECT_FALSE(slots.match_index.has_value() == false);
  auto without = page({});
  EXPECT_TRUE(without["matched"].is_null());
  EXPECT_TRUE(without["matchError"].is_null());
  // This row arrives after the slots were filled; its max does not read as an amount, which ends
  // the count but leaves the four rows in the reply.
  put({.id = "bad", .max = "abc"});
  auto failed = page({.matches = true});
  EXPECT_TRUE(failed["matched"].is_null());
  EXPECT_EQ(failed["matchError"], "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.");
  EXPECT_EQ(failed["rows"].size(), 4u);
}

TEST_F(ClientsPageTest, TwinOperation) {
  put({.id = "old", .phone = "07705558899"});
  put({.id = "ended", .phone = "07712345678", .active = false});
  put({.id = "newer", .phone = "07705558899"});
  // The international and the local spelling give the same phone key, and of the two open requests
  // the later one is returned.
  auto twin = answer_client_twin(c(), slots, "new-id", "+964 770 555 8899");
  ASSERT_TRUE(twin.ok());
  EXPECT_EQ(twin.value()["id"], "newer");
  // A request is never its own twin, so asking as "newer" gives the older one.
  EXPECT_EQ(answer_client_twin(c(), slots, "newer", "07705558899").value()["id"], "old");
  // The only request with this phone is ended, so there is no twin.
  EXPECT_TRUE(answer_client_twin(c(), slots, "new-id", "07712345678").value().is_null());
  EXPECT_TRUE(slots.clients.has_value());
}

}  // namespace
}  // namespace hesto
