// The finance page through the command service: its exact answer, its cache
// against a cold computation, and its refusals.
#include <random>

#include <gtest/gtest.h>

#include "deals/deal_test_fixture.h"
#include "service/command_service.h"
#include "store/store_open.h"
#include "testing/fake_clock.h"

namespace hesto {
namespace {

using testing::DealFixture;

// A second command service over the same database file: a fresh connection,
// so its first finance page is computed from nothing.
class ColdService {
 public:
  // Throws on failure because a constructor cannot use the fatal test assertions, which return
  // from the function.
  explicit ColdService(const std::filesystem::path& folder) : clock_(std::make_shared<testing::FakeClock>()) {
    auto store = open_store(folder / "hesto.sqlite");
    if (!store.ok()) throw std::runtime_error("cannot open the store again");
    service_ = std::make_unique<CommandService>(
        std::make_unique<Backend>(std::move(store).value(), folder, clock_), standard_dispatch_table());
    // The new back end has its own session, so it must be opened and granted finance access here,
    // or the page would be refused before anything is computed. The grant runs on this service's
    // own clock, which the test does not advance.
    service_->with_backend([](Backend& backend) {
      open_session(backend.session);
      backend.session.finance_grant_until = backend.clock->wall_now() + std::chrono::hours{1};
    });
  }
  Result<ReplyValue> call(std::string_view operation, const JsonValue& payload) {
    return service_->handle_command(operation, payload);
  }

 private:
  std::shared_ptr<testing::FakeClock> clock_;
  std::unique_ptr<CommandService> service_;
};

class FinancePageTest : public DealFixture {
 protected:
  Result<ReplyValue> page(std::string_view query) {
    return harness_.call("finance_page", fmt::format(R"({{"query":{}}})", query));
  }
  // Parsing and writing the stored text again puts it in the form of the reply writer, so it can
  // be compared as text.
  std::string stored_value(std::string_view id) { return write_reply_text(ReplyValue::parse(deal_text(id))); }
};

// The sale owes 1000 - 400 = 600, the dollar rent is paid in full and counts as complete, and the
// mortgage has no fee set and counts as pending. Each state therefore shows up in a different due
// count.
TEST_F(FinancePageTest, ExactAnswer) {
  const std::string sale = close_deal("sale", "100000");
  set_fee(sale, "1000");
  ASSERT_TRUE(receipt(sale, "400").ok());
  const std::string rent = close_deal("rent", "500", R"(,"currency":"USD")");
  set_fee(rent, "50");
  ASSERT_TRUE(receipt(rent, "50").ok());
  const std::string pending = close_deal("mortgage", "700");
  // With size 2 the page holds the two newest deals, the mortgage and the rent. The focus is the
  // sale, which shows that the focus deal is delivered even when it is not on the page.
  auto answer = page(fmt::format(
      R"({{"today":"2025-03-02","period":"2025-03","chart":"months","year":"2025","size":2,"page":1,"focusProperty":"{}"}})",
      deal(sale).property_id));
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  // Fills April to December after the three months written out, for twelve values in each
  // currency.
  const std::string zeros9 = R"("0","0","0","0","0","0","0","0","0")";
  EXPECT_EQ(write_reply_text(answer.value()),
            fmt::format(R"({{"buckets":["2025-01","2025-02","2025-03","2025-04","2025-05","2025-06","2025-07","2025-08","2025-09","2025-10","2025-11","2025-12"],)"
                        R"("collected":"400000","dueCounts":{{"complete":1,"outstanding":1,"pending":1,"settled":0,"settlement":0}},)"
                        R"("endingLeases":1,"focus":{},"found":3,"page":1,"refundDue":"0","refunded":"0","remaining":"600000",)"
                        R"("rows":[{},{}],"total":3,)"
                        R"("usd":{{"collected":"50000","refundDue":"0","refunded":"0","remaining":"0","values":["0","0","50000",{}]}},)"
                        R"("values":["0","0","400000",{}],"years":["2025"]}})",
                        stored_value(sale), stored_value(pending), stored_value(rent), zeros9, zeros9));
}

TEST_F(FinancePageTest, RefusalsAndAccess) {
  expect_error(page(R"({"today":"2025-03-01","period":"2025","chart":"weeks","year":"2025"})"), "VALIDATION_ERROR",
               "بيانات الطلب غير صالحة: غير محدد");
  // A payload without any query gives the same error as a query with an unknown chart word.
  expect_error(harness_.call("finance_page", "{}"), "VALIDATION_ERROR", "بيانات الطلب غير صالحة: غير محدد");
  drop_finance();
  expect_error(page(R"({"today":"2025-03-01","period":"2025","chart":"years","year":"2025"})"), "FORBIDDEN",
               "أدخل رمز المكتب لفتح هذا القسم.");
  (void)harness_.call("session_lock");
  // The finance grant is gone as well by now, but the lock is what gets reported, so the session
  // is checked before the grant.
  expect_error(page(R"({"today":"2025-03-01","period":"2025","chart":"years","year":"2025"})"), "SESSION_LOCKED",
               "الجلسة مقفلة. أدخل رمز المكتب.");
  // A malformed query is refused even while the session is locked.
  expect_error(page(R"({"today":"2025-03-01"})"), "VALIDATION_ERROR", "بيانات الطلب غير صالحة: غير محدد");
}

// The grant lasts 10 seconds and the page is read at its start. If reading extended it, the second
// read after 11 seconds would still succeed.
TEST_F(FinancePageTest, ReadingDoesNotSlideTheGrant) {
  harness_.service().with_backend([](Backend& backend) {
    backend.session.finance_grant_until = backend.clock->wall_now() + std::chrono::seconds{10};
  });
  ASSERT_TRUE(page(R"({"today":"2025-03-01","period":"2025","chart":"years","year":"2025"})").ok());
  harness_.clock().advance(std::chrono::seconds{11});
  expect_error(page(R"({"today":"2025-03-01","period":"2025","chart":"years","year":"2025"})"), "FORBIDDEN",
               "أدخل رمز المكتب لفتح هذا القسم.");
}

TEST_F(FinancePageTest, DeletedAndChangedDealsShowInTheNextAnswer) {
  const std::string a = close_deal("sale", "1000");
  const std::string b = close_deal("sale", "1000");
  const std::string query = R"({"today":"2025-03-01","period":"2025","chart":"years","year":"2025"})";
  ASSERT_EQ(page(query).value()["total"], 2);
  set_fee(a, "10");
  // Only the first deal has a fee. The second is still pending and so is not outstanding.
  EXPECT_EQ(page(query).value()["dueCounts"]["outstanding"], 1);
  // The row is removed by plain SQL and not by a command, so the next answer must notice the
  // change from the database itself.
  harness_.execute(fmt::format("DELETE FROM deals WHERE id = '{}'", b));
  auto after = page(query);
  EXPECT_EQ(after.value()["total"], 1);
  EXPECT_EQ(after.value()["rows"][0]["id"], a);
}

// Long random sequences of changes; after each, the cached answer of the
// running back end must equal, byte for byte, a cold computation of a fresh
// back end over the same database.
TEST_F(FinancePageTest, CachedAnswerEqualsAColdComputation) {
  // The fixed seed gives the same stream of random numbers on each run, so a failing step can be
  // reproduced.
  std::mt19937 random(20251214);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<std::string> deals;
  const char* types[] = {"sale", "rent", "swap", "mortgage"};
  // The doubled empty entries make an unfiltered list more likely. The word nonsense matches no
  // deal and exercises the empty page.
  const char* dues[] = {"", "", "pending", "outstanding", "complete", "settlement", "settled", "nonsense"};
  const char* kinds[] = {"", "", "sale", "rent", "swap", "mortgage"};
  int steps = 0;
  int succeeded = 0;
  for (int step = 0; step < 400; ++step) {
    // A third of the steps do not move the clock, so successive changes can fall on the same
    // instant. The others move it by up to about 11 hours, which is why the grant is renewed at
    // each step.
    harness_.clock().advance(std::chrono::milliseconds(pick(3) == 0 ? 0 : pick(40'000'000)));
    grant_finance();
    // Without deals the step must create one. The checks for an empty list also keep pick from
    // dividing by zero.
    const int op = deals.empty() ? 0 : pick(12);
    const std::string id = deals.empty() ? "" : deals[pick(static_cast<int>(deals.size()))];
    // Starts as a success, so a step that issues no command, or only closes a deal, counts as
    // succeeded below.
    Result<ReplyValue> result = ReplyValue::object();
    switch (op) {
      case 0:
      case 1: {
        const std::string type = types[pick(4)];
        const std::string amount = std::to_string(1000 + pick(5'000'000));
        const std::string extra = pick(4) == 0 ? R"(,"currency":"USD")" : "";
        const std::string made = close_deal(type, amount, extra);
        // Only real ids are kept, so later steps pick deals that exist.
        if (!made.empty()) deals.push_back(made);
        break;
      }
      case 2:
      case 3: {
        const bool rent = deal(id).type == TransactionType::Rent;
        // Days stop at 28 so that the date exists in each month, February included.
        const std::string start = fmt::format("2025-0{}-{:02d}", 1 + pick(3), 1 + pick(28));
        // The random values may be refused by the command. That is not asserted, because the
        // cached answer has to match after a refused change too.
        result = commission(id, fmt::format(
                                    R"("mode":"{}","value":"{}","base":"{}","months":{},"start":"{}","reason":"r","acknowledgeSettlement":{},"collection":"{}","paid":"{}")",
                                    pick(2) ? "rate" : "amount", pick(2) ? std::to_string(pick(30)) : std::to_string(pick(900000)),
                                    std::to_string(1 + pick(1000000)), rent ? 1 + pick(24) : 1, start,
                                    pick(2) ? "true" : "false", pick(3) == 0 ? "full" : (pick(2) ? "partial" : "none"),
                                    std::to_string(pick(5000))));
        break;
      }
      case 4:
      case 5:
        result = receipt(id, std::to_string(1 + pick(200000)),
                         pick(3) == 0 ? fmt::format(R"(,"date":"2025-0{}-{:02d}")", 1 + pick(3), 1 + pick(28)) : "");
        break;
      case 6: {
        const Deal d = deal(id);
        // A deal without receipts has nothing to correct. The step still goes on to compare the
        // answers.
        if (d.receipts.empty()) break;
        result = correct(id, d.receipts[pick(static_cast<int>(d.receipts.size()))].id, std::to_string(pick(150000)));
        break;
      }
      case 7:
      case 8:
        result = refund(id, std::to_string(1 + pick(100000)));
        break;
      case 9: {
        const char* options[] = {R"({"kind":"available"})", R"({"kind":"cancelled","disposition":"keep"})",
                                 R"({"kind":"cancelled","disposition":"refund"})"};
        result = relist(id, harness_.query_text(fmt::format("SELECT json_extract(data, '$.date') FROM deals WHERE id = '{}'", id)),
                        options[pick(3)]);
        break;
      }
      case 10: {
        const Deal d = deal(id);
        if (d.receipts.empty()) break;
        result = harness_.call("receipt_printed", fmt::format(R"({{"id":"{}","receiptId":"{}"}})", id, d.receipts[0].id));
        break;
      }
      default:
        // Two pages in a row without a change: the second is answered from
        // the cache as it stands.
        break;
    }
    succeeded += result.ok() ? 1 : 0;
    // The quotes belong to the value here, since focusProperty in the query below is either a
    // quoted text or a bare null.
    const std::string focus =
        deals.empty() || pick(2) ? "null"
                                 : fmt::format(R"("{}")", deal(deals[pick(static_cast<int>(deals.size()))]).property_id);
    // Pages run from -1 to 3 and sizes from -2 to 27, so values outside the valid range are
    // compared as well.
    const std::string query = fmt::format(
        R"({{"search":"{}","due":"{}","type":"{}","page":{},"size":{},"today":"2025-{:02d}-{:02d}","period":"{}","chart":"{}","year":"{}","focusProperty":{}}})",
        pick(5) == 0 ? "علي" : (pick(4) == 0 ? "0770" : ""), dues[pick(8)], kinds[pick(6)], pick(5) - 1, pick(30) - 2,
        1 + pick(12), 1 + pick(28), pick(3) == 0 ? "" : (pick(2) ? "2025" : fmt::format("2025-0{}", 1 + pick(4))),
        pick(2) ? "months" : "years", pick(4) == 0 ? "2024" : "2025", focus);
    // The running service is asked at each step and carries its cache from one to the next, while
    // the cold one is built anew over the same folder each time.
    auto cached = page(query);
    ColdService cold(harness_.data_dir());
    auto fresh = cold.call("finance_page", JsonValue::parse(fmt::format(R"({{"query":{}}})", query)));
    ASSERT_TRUE(cached.ok()) << cached.error().message;
    ASSERT_TRUE(fresh.ok()) << fresh.error().message;
    ASSERT_EQ(write_reply_text(cached.value()), write_reply_text(fresh.value())) << "step " << step << " " << query;
    ++steps;
  }
  EXPECT_EQ(steps, 400);
  // These floors keep the run meaningful: with mostly refused commands or few deals, equal answers
  // would prove little.
  EXPECT_GT(succeeded, 200);
  EXPECT_GT(deals.size(), 20u);
}

}  // namespace
}  // namespace hesto
