/*
 * Checks which rows a load prepares again and when the slots are filled or left empty. The tests
 * write rows by SQL, load the list, mark its outcomes and put it back; on the next load an entry
 * that lost its mark was read again. The last test uses the same marks to tell a reused match
 * index from a rebuilt one.
 */
#include "clients/clients_cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/store_scratch.h"

namespace hesto {
namespace {

// Texts differ just in id, name, maximum and active flag. The bad-row test shows that a text
// holding an id alone does not load.
std::string client_text(std::string_view id, std::string_view max = "1000", bool active = true) {
  return fmt::format(
      R"({{"id":"{}","name":"n {}","phone":"07700000000","type":"sale","propertyType":"house","period":"monthly",)"
      R"("min":"","max":"{}","maxArea":"","criteria":{{}},"active":{}}})",
      id, id, max, active ? "true" : "false");
}

class ClientsCacheTest : public testing::MemoryStoreTest {
 protected:
  // An upsert, so putting a known id again counts as a change to that row and can move it in the
  // order.
  void put(std::string_view id, std::int64_t sort_key, std::string_view max = "1000") {
    exec(fmt::format("INSERT INTO clients (id, data, sort_key) VALUES ('{}', '{}', {}) ON CONFLICT(id) DO UPDATE "
                     "SET data = excluded.data, sort_key = excluded.sort_key",
                     id, client_text(id, max), sort_key));
  }
  // Leaves the slot empty, as it checks itself: a test that wants the next load to be a refresh
  // has to put the list back first. A failed load is reported and gives an empty list.
  std::vector<ClientEntry> load() {
    auto list = load_clients_cache(c(), slots);
    EXPECT_TRUE(list.ok()) << (list.ok() ? "" : list.error().message);
    EXPECT_FALSE(slots.clients);
    return list.ok() ? std::move(list).value() : std::vector<ClientEntry>{};
  }
  // Marks every entry, so that an entry prepared again is recognised by its
  // empty outcome, and puts the list back.
  void mark_and_put_back(std::vector<ClientEntry> list) {
    for (ClientEntry& e : list) e.outcome = MatchOutcome::of(true);
    put_back_clients_cache(c(), slots, std::move(list), std::nullopt);
  }
  static std::vector<std::string> ids(const std::vector<ClientEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
  }
  static std::size_t prepared_again(const std::vector<ClientEntry>& list) {
    std::size_t n = 0;
    for (const auto& e : list) n += e.outcome.state == MatchOutcome::State::Empty;
    return n;
  }
  // Lives as long as one test, carrying the kept list from one load to the next.
  ClientsCacheSlots slots;
};

TEST_F(ClientsCacheTest, FullReloadThenOnlyChangedRows) {
  put("a", 1);
  put("b", 2);
  put("c", 3);
  auto list = load();
  EXPECT_EQ(ids(list), (std::vector<std::string>{"c", "b", "a"}));
  mark_and_put_back(std::move(list));

  list = load();  // nothing changed
  EXPECT_EQ(prepared_again(list), 0u);
  mark_and_put_back(std::move(list));

  put("a", 4, "2000");
  put("a", 5, "3000");
  put("a", 6, "4000");  // three writes of one id: read once
  exec("DELETE FROM clients WHERE id = 'b'");
  list = load();
  // The new sort_key 6 puts a ahead of c with 3, though the refresh appended it.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(prepared_again(list), 1u);
  // The text 4000 is held as 4000000, so this proves that the last of the three writes was read.
  EXPECT_EQ(list[0].max.value, 4000000);
}

TEST_F(ClientsCacheTest, RefreshLimitAndLostList) {
  for (int i = 0; i < 300; ++i) put(fmt::format("r{}", i), i + 1);
  mark_and_put_back(load());
  // Exactly the limit: r0 to r255 are refreshed one by one with keys 1000 to 1255, while the other
  // 44 entries keep their marks.
  for (int i = 0; i < 256; ++i) put(fmt::format("r{}", i), 1000 + i);
  auto list = load();
  EXPECT_EQ(prepared_again(list), 256u);
  EXPECT_EQ(list.front().id, "r255");
  mark_and_put_back(std::move(list));

  // One more than the limit, so all 300 entries lose their marks, including the 43 that were not
  // written.
  for (int i = 0; i < 257; ++i) put(fmt::format("r{}", i), 2000 + i);
  list = load();
  EXPECT_EQ(prepared_again(list), 300u);  // a full reload
  for (std::size_t i = 1; i < list.size(); ++i) ASSERT_GT(list[i - 1].sort_key, list[i].sort_key);

  // No list in the slot (a failed operation dropped it): a full reload.
  list = load();
  EXPECT_EQ(list.size(), 300u);
}

TEST_F(ClientsCacheTest, BadRowFailsTheLoadAndLeavesTheSlotEmpty) {
  put("a", 1);
  mark_and_put_back(load());
  // The row arrives after a good list was put back, so the failure happens in the single-row
  // refresh and the kept entry a is dropped with it.
  exec(R"(INSERT INTO clients (id, data, sort_key) VALUES ('x', '{"id":"x"}', 9))");
  auto list = load_clients_cache(c(), slots);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message, "بيانات الطلب غير صالحة (data).");
  EXPECT_FALSE(slots.clients);
}

TEST_F(ClientsCacheTest, NotPutBackInsideATransaction) {
  put("a", 1);
  exec("BEGIN");
  // The list is read while the transaction is open and might hold rows that a rollback takes away,
  // so it must not be kept.
  put_back_clients_cache(c(), slots, load(), std::nullopt);
  EXPECT_FALSE(slots.clients);
  exec("ROLLBACK");
}

TEST_F(ClientsCacheTest, MatchIndexRebuiltOnlyAfterAPropertyWrite) {
  put("a", 1);
  auto list = load();
  auto first = ensure_match_index(c(), slots, list);
  ASSERT_TRUE(first.ok()) << first.error().message;
  // Without a count the next call could not reuse the index, and the check on the second call
  // would fail.
  ASSERT_TRUE(first.value().writes.has_value());
  for (ClientEntry& e : list) e.outcome = MatchOutcome::of(true);
  put_back_clients_cache(c(), slots, std::move(list), std::move(first).value());

  list = load();
  auto second = ensure_match_index(c(), slots, list);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(list[0].outcome, MatchOutcome::of(true));  // reused with its outcomes
  put_back_clients_cache(c(), slots, std::move(list), std::move(second).value());

  exec(R"(INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name,
          owner_phone, sort_key) VALUES ('p', 1, '{"propertyType":"house","district":"d","areaSqm":"100"}',
          '{"transactionType":"sale","askingPrice":"500"}', '{"kind":"listed","marketStatus":"available"}',
          't', 't', '', '', 1))");
  list = load();
  auto third = ensure_match_index(c(), slots, list);
  ASSERT_TRUE(third.ok()) << third.error().message;
  // The property insert raised the write count, so the index was rebuilt and the mark from before
  // is gone.
  EXPECT_EQ(list[0].outcome.state, MatchOutcome::State::Empty);
  EXPECT_EQ(third.value().index.entries.size(), 1u);
  // The asking price of 500 lies under the request's maximum of 1000, and both are a house for
  // sale.
  EXPECT_TRUE(request_has_same_match(list[0], third.value().index).found);
}

}  // namespace
}  // namespace hesto
