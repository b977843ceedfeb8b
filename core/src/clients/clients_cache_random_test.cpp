// The cached clients page must always answer what a cold computation
// answers: after any sequence of saves, endings, reopenings, reminder changes
// and property writes, the page computed from the kept list and match index
// equals the page computed after both were dropped.
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clients/clients_cache.h"
#include "service/backend.h"
#include "testing/backend_harness.h"

namespace hesto {
namespace {

// Drives one backend with a random mix of writes and compares pages after each. The draws come
// from one seeded generator, so adding or removing a pick() shifts the choices that follow it for
// the same seed.
class RandomOffice {
 public:
  explicit RandomOffice(unsigned seed) : random_(seed) { harness_.unlock_session(); }

  // Out of ten draws, four save a client (0 to 2 and the default), two write a property, and the
  // other four actions get one each.
  void step() {
    switch (pick(10)) {
      case 0: case 1: case 2: save_client(); break;
      case 3: end_or_reopen(); break;
      case 4: case 5: write_property(); break;
      case 6: change_property_state(); break;
      case 7: remove_property(); break;
      case 8: write_bad_amount(); break;
      default: save_client(); break;
    }
  }

  // The page from the kept caches, then from nothing; both must agree.
  // How often the pages showed each kind of content, so that the comparison
  // is known to cover them.
  struct Seen {
    int matched = 0, errors = 0, twins = 0, rows = 0;
  } seen;

  // The order matters: the warm page has to be asked before the slots are emptied, or both answers
  // would come from a cold start and the comparison would prove nothing.
  void check_page(int step) {
    const std::string query = random_query();
    auto warm = harness_.call("clients_page", query);
    // Assigning a fresh value drops the list, the index and its write count together, so the next
    // call has to read the tables again.
    harness_.service().with_backend([](Backend& b) { clients_cache_slots(b) = ClientsCacheSlots{}; });
    auto cold = harness_.call("clients_page", query);
    ASSERT_EQ(warm.ok(), cold.ok()) << "step " << step;
    if (warm.ok()) {
      ASSERT_EQ(write_reply_text(warm.value()), write_reply_text(cold.value())) << "step " << step << " " << query;
      const ReplyValue& page = warm.value();
      if (page["matched"].is_number() && page["matched"].get<int>() > 0) ++seen.matched;
      if (page["matchError"].is_string()) ++seen.errors;
      if (!page["twins"].empty()) ++seen.twins;
      if (!page["rows"].empty()) ++seen.rows;
    }
    // Leave the caches warm half of the time for the next step.
    if (pick(2) == 0) (void)harness_.call("clients_page", R"({"query":{"matches":true}})");
  }

 private:
  // The distribution includes both ends, hence n - 1: pick(10) gives 0 to 9. n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // Pages run from 0 to 3 and sizes from 1 to 12, so with at most 25 clients the queries also ask
  // for page 0 and for pages past the end. Two in three ask for matches.
  std::string random_query() {
    static const char* kSearch[] = {"", "زبون 1", "0770", "770 55", "notes", "x"};
    static const char* kState[] = {"all", "active", "ended"};
    return fmt::format(R"({{"query":{{"search":"{}","state":"{}","page":{},"size":{},"matches":{}}}}})",
                       kSearch[pick(6)], kState[pick(3)], pick(4), 1 + pick(12), pick(3) ? "true" : "false");
  }

  // Drawing from 25 ids makes later saves overwrite earlier clients. The phone ends in one of
  // eight numbers, 0000 to 0007, so many clients share a phone and twins arise. One save in four
  // is inactive.
  void save_client() {
    const int id = pick(25);
    static const char* kTypes[] = {"house", "apartment", "land", "villa"};
    static const char* kDeals[] = {"sale", "rent", "swap", "mortgage"};
    static const char* kPeriods[] = {"monthly", "quarterly", "yearly"};
    static const char* kCriteria[] = {
        "{}", R"({"bedroomsMin":"2"})", R"({"district":"المنصور"})", R"({"amenities":"garage"})",
        R"({"priceMax":"1500","rentPaymentPeriod":"monthly"})", R"({"10":"x","areaSqmMax":"300"})",
        R"({"mortgageYears":"5"})"};
    const std::string client = fmt::format(
        R"({{"id":"c{}","name":"زبون {}","phone":"0770555{:04}","type":"{}","propertyType":"{}","period":"{}",)"
        R"("min":"{}","max":"{}","maxArea":"{}","areaAllowance":"{}","criteria":{},"active":{},"notes":"notes {}"}})",
        id, id, pick(8), kDeals[pick(4)], kTypes[pick(4)], kPeriods[pick(3)], pick(2) ? "" : "100",
        500 + 250 * pick(8), pick(2) ? "" : "250", pick(2) ? "" : "0", kCriteria[pick(7)], pick(4) ? "true" : "false",
        id);
    auto saved = harness_.call("client_save", fmt::format(R"({{"client":{}}})", client));
    ASSERT_TRUE(saved.ok()) << saved.error().message << " " << client;
    if (pick(3) == 0) (void)harness_.call("reminder_set", fmt::format(R"({{"clientId":"c{}","days":3}})", id));
  }

  // Sends the stored text back through client_save with just the active flag turned, so the other
  // fields keep their values. An id that was not saved yet is skipped.
  void end_or_reopen() {
    const std::string id = fmt::format("c{}", pick(25));
    const std::string data = harness_.query_text("SELECT data FROM clients WHERE id = '" + id + "'");
    if (data.empty()) return;
    std::string flipped = data;
    const bool active = flipped.find(R"("active":true)") != std::string::npos;
    // 13 and 14 are the lengths of the two quoted flags, with true and with false. The stored text
    // must hold one of them with no space after the colon; otherwise find gives npos and replace
    // throws std::out_of_range.
    flipped.replace(flipped.find(active ? R"("active":true)" : R"("active":false)"), active ? 13 : 14,
                    active ? R"("active":false)" : R"("active":true)");
    auto saved = harness_.call("client_save", R"({"client":)" + flipped + "}");
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }

  // Prices run from 400 to 1800 in steps of 200, overlapping the clients' maximum of 500 to 2250,
  // so that some requests match and others don't. The SQL goes straight to the table, so the kept
  // index has to notice the write through the listing write count.
  void write_property() {
    const int id = pick(30);
    static const char* kTypes[] = {"house", "apartment", "land"};
    static const char* kDeals[] = {"sale", "rent", "swap", "mortgage"};
    const char* deal = kDeals[pick(4)];
    const std::string offer = fmt::format(
        R"({{"transactionType":"{}","askingPrice":"{}","rentPaymentPeriod":{},"mortgageYears":{}}})", deal,
        400 + 200 * pick(8), std::string_view(deal) == "rent" ? R"("monthly")" : "null",
        std::string_view(deal) == "mortgage" ? "5" : "null");
    const std::string specs =
        fmt::format(R"({{"propertyType":"{}","district":"{}","areaSqm":"{}","bedrooms":{},"amenities":["garage"]}})",
                    kTypes[pick(3)], pick(2) ? "المنصور" : "زيونة", 150 + 50 * pick(4), pick(5));
    // On a known id just the specifications and offer are replaced: the state and sort_key stay,
    // so an archived property remains archived after being rewritten.
    harness_.execute(fmt::format(
        "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, sort_key) "
        "VALUES ('p{}', 1, '{}', '{}', '{{\"kind\":\"listed\",\"marketStatus\":\"available\"}}', 't', 't', {}) "
        "ON CONFLICT(id) DO UPDATE SET specifications = excluded.specifications, offer = excluded.offer",
        id, specs, offer, ++property_sort_));
  }

  // An id with no row changes nothing, which leaves a step without a write; remove_property
  // behaves the same way.
  void change_property_state() {
    static const char* kStates[] = {R"({"kind":"listed","marketStatus":"available"})",
                                    R"({"kind":"listed","marketStatus":"reserved"})",
                                    R"({"kind":"archived","archiveId":"a"})"};
    harness_.execute(fmt::format("UPDATE properties SET state = '{}' WHERE id = 'p{}'", kStates[pick(3)], pick(30)));
  }

  void remove_property() { harness_.execute(fmt::format("DELETE FROM properties WHERE id = 'p{}'", pick(30))); }

  // An asking price that does not read: the count stops at it.
  void write_bad_amount() {
    // Lets one call in three through. A row it hits keeps the unreadable price until
    // write_property rewrites that id or remove_property deletes it, so errors can last over
    // several pages.
    if (pick(3) != 0) return;
    harness_.execute(fmt::format(
        R"(UPDATE properties SET offer = '{{"transactionType":"sale","askingPrice":"abc"}}' WHERE id = 'p{}')",
        pick(30)));
  }

  testing::BackendHarness harness_;
  std::mt19937 random_;
  // Raised on each property write, so inserted rows get distinct sort keys and the index is built
  // from a definite row order.
  int property_sort_ = 0;
};

TEST(ClientsCacheRandomized, CachedPageEqualsColdPage) {
  RandomOffice::Seen total;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    RandomOffice office(seed);
    for (int step = 0; step < 120; ++step) {
      office.step();
      office.check_page(step);
      // A failed ASSERT inside check_page or a step leaves just that function, so the loop has to
      // stop itself here.
      if (::testing::Test::HasFatalFailure()) return;
    }
    total.matched += office.seen.matched;
    total.errors += office.seen.errors;
    total.twins += office.seen.twins;
    total.rows += office.seen.rows;
  }
  // Floors over the 720 pages compared (6 seeds of 120 steps). They fail the test if the random
  // data stops producing matches, errors, twins or rows, since equal but empty pages would prove
  // little.
  EXPECT_GT(total.matched, 20);
  EXPECT_GT(total.errors, 5);
  EXPECT_GT(total.twins, 20);
  EXPECT_GT(total.rows, 200);
}

}  // namespace
}  // namespace hesto
