// Setting and changing the office commission through the command service.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "testing/deal_fixture.h"

namespace hesto {
namespace {

using testing::DealFixture;

// The expected dates rest on the fixture's clock, which stands at 2025-03-01T09:00:00.000Z until a
// test moves it.
class CommissionUpdateTest : public DealFixture {};

// Builds the members of the input without the outer braces, which is how the fixture's commission
// helper takes them. `extra` must begin with its own comma, as in ,"expectedVersion":1. The blanks
// around the reason let the tests see that it is stored trimmed.
std::string sale_input(std::string_view mode, std::string_view value, std::string_view extra = "") {
  return fmt::format(R"("mode":"{}","value":"{}","base":"","months":1,"start":"2025-03-01","reason":" ضبط السعي "{})",
                     mode, value, extra);
}

// `input` holds just the members that differ from sale_input's defaults. `monthly` is empty for
// deals that are not rent, because a save clears it there.
struct WorkedCase {
  const char* name;
  const char* type;
  const char* amount;
  const char* period;
  const char* input;
  const char* fee;
  const char* rate;
  std::optional<std::string> monthly;
  std::int64_t months;
};

// The rent case: 10 % of 1,200,000 is 120,000 a quarter, so 40,000 a month and 480,000 over twelve
// months. The mortgage takes 1 % of the sent base 200,000, not of its amount 5,000, which would
// give 50.
TEST_F(CommissionUpdateTest, WorkedExamples) {
  const WorkedCase cases[] = {
      {"sale by rate", "sale", "150000000", "monthly", R"("mode":"rate","value":"2.5")", "3750000.000", "2.5",
       std::nullopt, 1},
      {"sale by amount implies the rate", "sale", "150000000", "monthly", R"("mode":"amount","value":"3,750,000")",
       "3750000.000", "2.5", std::nullopt, 1},
      {"amount rounded to whole units", "sale", "100000", "monthly", R"("mode":"amount","value":"2,750.5")",
       "2751.000", "2.751", std::nullopt, 1},
      {"rate typed in Arabic digits stored canonical", "sale", "1000", "monthly",
       R"("mode":"rate","value":"٢٫٥٠")", "25.000", "2.5", std::nullopt, 1},
      {"rent quarterly by rate over twelve months", "rent", "1200000", "quarterly",
       R"("mode":"rate","value":"10","months":12)", "480000.000", "10", std::string("40000.000"), 12},
      {"mortgage on its own base", "mortgage", "5000", "monthly",
       R"("mode":"rate","value":"1","base":"200,000")", "2000.000", "1", std::nullopt, 1},
  };
  for (const WorkedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = close_deal(c.type, c.amount, "", c.period);
    auto base = JsonValue::parse("{" + sale_input("amount", "0") + "}");
    auto more = JsonValue::parse(std::string("{") + c.input + "}");
    // Laying the case over the defaults as parsed objects replaces members instead of repeating
    // keys in the text.
    for (auto& [k, v] : more.items()) base[k] = v;
    const std::string input = base.dump();
    // Cuts off the braces that dump has put around the members.
    auto done = commission(id, input.substr(1, input.size() - 2));
    ASSERT_TRUE(done.ok()) << done.error().message;
    // A newly closed deal has version 0, so the first save gives 1.
    EXPECT_EQ(done.value()["version"], 1);
    const Deal d = deal(id);
    EXPECT_EQ(d.fee, c.fee);
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.monthly, c.monthly);
    EXPECT_EQ(d.months, c.months);
    EXPECT_EQ(d.commission_pending, false);
    EXPECT_EQ(d.fee_rule, 2);
    ASSERT_EQ(d.commission_history->size(), 1u);
    // The entry holds what the deal had before the save, hence the zero fee and one month even for
    // the rent case, together with the reason of the save that replaced them.
    const CommissionHistory& h = d.commission_history->front();
    EXPECT_EQ(h.reason, "ضبط السعي");
    EXPECT_EQ(h.fee, "0.000");
    EXPECT_EQ(h.months, 1);
    EXPECT_EQ(h.at, "2025-03-01T09:00:00.000Z");
    EXPECT_TRUE(d.receipts.empty());
  }
}

TEST_F(CommissionUpdateTest, HistoryKeepsThePreviousValuesAndRuleOneStays) {
  const std::string id = close_deal("sale", "100000");
  ASSERT_TRUE(commission(id, sale_input("amount", "1000")).ok());
  // The expected version is the one the first save produced, so this also covers a matching
  // version.
  ASSERT_TRUE(commission(id, sale_input("rate", "2", R"(,"expectedVersion":1)")).ok());
  Deal d = deal(id);
  ASSERT_EQ(d.commission_history->size(), 2u);
  // The last entry describes the first save: 1,000 on a price of 100,000 implies a rate of 1.
  const CommissionHistory& second = d.commission_history->back();
  EXPECT_EQ(second.fee, "1000.000");
  EXPECT_EQ(second.rate, "1");
  EXPECT_EQ(second.base, "100000.000");
  EXPECT_EQ(second.start, "2025-03-01");
  // Both stamps in the same millisecond still increase.
  EXPECT_EQ(second.at, "2025-03-01T09:00:00.001Z");
  EXPECT_EQ(d.fee, "2000.000");
  EXPECT_EQ(d.version, 2);

  // A deal from before the fee rule existed stays on rule 1.
  d.fee_rule.reset();
  // Writes the row directly, because saving a commission keeps a deal's rule and could not take it
  // away.
  harness_.execute(fmt::format("UPDATE deals SET data = '{}' WHERE id = '{}'", write_deal_json(d), id));
  ASSERT_TRUE(commission(id, sale_input("amount", "2,750.5")).ok());
  // Rule 2 would have stored 2751.000 for the same input.
  EXPECT_EQ(deal(id).fee, "2750.500");
  EXPECT_FALSE(deal(id).fee_rule.has_value());
}

// Sends requests that must each stop at one check, with the fields checked before it in order. The
// base cases use the swap, since a sale ignores the sent base. Some values sit just past a limit:
// 1000.001 against a fee of 1,000, tomorrow as payment date, and 2024-02-29, one day before the
// earliest date allowed on 2025-03-01.
TEST_F(CommissionUpdateTest, Refusals) {
  const std::string id = close_deal("sale", "100000");
  const std::string swap = close_deal("swap", "100000");
  struct Case {
    const char* name;
    std::string id;
    std::string input;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"unknown deal", "nowhere", sale_input("amount", "1"), "VALIDATION_ERROR", "لا يمكن تعديل السعي لهذه المعاملة."},
      {"stale version", id, sale_input("amount", "1", R"(,"expectedVersion":3)"), "VERSION_CONFLICT",
       "تغيّرت المعاملة. أعد فتحها قبل الحفظ."},
      {"blank reason", id, R"("mode":"amount","value":"1","base":"","months":1,"start":"2025-03-01","reason":"  ")",
       "VALIDATION_ERROR", "اكتب سبب الحفظ أو التعديل."},
      {"zero swap base", swap,
       R"("mode":"amount","value":"1","base":"0","months":1,"start":"2025-03-01","reason":"r")", "VALIDATION_ERROR",
       "مبلغ الأساس يجب أن يكون أكبر من صفر."},
      {"unreadable swap base", swap,
       R"("mode":"amount","value":"1","base":"","months":1,"start":"2025-03-01","reason":"r")", "VALIDATION_ERROR",
       "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية."},
      {"rate above 100", id, sale_input("rate", "100.000001"), "VALIDATION_ERROR", "النسبة لا تتجاوز 100%."},
      {"no commission with a value", id, sale_input("amount", "5", R"(,"noCommission":true)"), "VALIDATION_ERROR",
       "«بدون سعي» يعني مبلغ سعي صفراً. ألغِ الاختيار أو امسح النسبة."},
      {"zero fee", id, sale_input("rate", "0"), "VALIDATION_ERROR",
       "اكتب نسبة أو مبلغ سعي أكبر من صفر، أو اختر «بدون سعي» إذا لم يأخذ المكتب سعياً على هذه الصفقة."},
      {"partial of zero", id, sale_input("amount", "1000", R"(,"collection":"partial","paid":"0")"),
       "VALIDATION_ERROR", "أدخل دفعة موجبة لا تتجاوز المتبقي."},
      {"partial above the fee", id, sale_input("amount", "1000", R"(,"collection":"partial","paid":"1000.001")"),
       "VALIDATION_ERROR", "أدخل دفعة موجبة لا تتجاوز المتبقي."},
      {"paid in the future", id,
       sale_input("amount", "1000", R"(,"collection":"full","paidOn":"2025-03-02")"), "VALIDATION_ERROR",
       "تاريخ القبض لا يكون في المستقبل."},
      {"paid more than a year back", id,
       sale_input("amount", "1000", R"(,"collection":"full","paidOn":"2024-02-29")"), "VALIDATION_ERROR",
       "تاريخ القبض أقدم من سنة (قبل 2024-03-01). راجع التاريخ."},
      {"start that is no date", id,
       R"("mode":"amount","value":"1","base":"","months":1,"start":"2025-02-30","reason":"r")", "VALIDATION_ERROR",
       "اكتب تاريخ بداية احتساب السعي صحيحاً."},
      {"start year out of range", id,
       R"("mode":"amount","value":"1","base":"","months":1,"start":"1899-02-03","reason":"r")", "VALIDATION_ERROR",
       "السنة غير صحيحة. اكتب سنة بين 1900 و2100."},
      {"unreadable input", id, R"("mode":"amount")", "VALIDATION_ERROR", "بيانات الطلب غير صالحة: البيانات"},
  };
  // The whole stored text is kept, so the comparison after the loop notices a change in any field,
  // the version included.
  const std::string before = deal_text(id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = commission(c.id, c.input);
    expect_error(answer, c.code, c.message);
    // The missing reason and a refused partial amount concern one typed field each: the page marks it.
    const std::map<std::string_view, std::string> fields = {
        {"blank reason", "reason"}, {"partial of zero", "paid"}, {"partial above the fee", "paid"}};
    ASSERT_FALSE(answer.ok());
    std::map<std::string, std::string> named;
    if (const auto field = fields.find(c.name); field != fields.end()) named.emplace(field->second, c.message);
    // Compares the complete map: a refusal outside the three listed cases must mark no field, and
    // a listed one no second field.
    EXPECT_EQ(answer.error().field_errors, named);
  }
  EXPECT_EQ(deal_text(id), before);
  EXPECT_EQ(audit_count("commission.update"), 0);
}

// The first save sends the date in Arabic-Indic digits and must store Latin ones. The second sends
// no start and must keep the stored date instead of taking today's.
TEST_F(CommissionUpdateTest, StartIsCanonicalOrKept) {
  const std::string id = close_deal("sale", "100000");
  ASSERT_TRUE(commission(id, R"("mode":"amount","value":"1","base":"","months":1,"start":"٢٠٢٥-٠٢-١٠","reason":"r")").ok());
  EXPECT_EQ(deal(id).start, "2025-02-10");
  ASSERT_TRUE(commission(id, R"("mode":"amount","value":"2","base":"","months":1,"start":"","reason":"r")").ok());
  EXPECT_EQ(deal(id).start, "2025-02-10");
}

TEST_F(CommissionUpdateTest, CollectionRecordsAReceipt) {
  const std::string id = close_deal("sale", "100000000");
  ASSERT_TRUE(commission(id, sale_input("amount", "1000000")).ok());
  ASSERT_TRUE(receipt(id, "400000").ok());
  harness_.clock().advance(std::chrono::hours{1});
  grant_finance();
  // Saves the same amount again; 1,000,000 less the 400,000 received leaves 600,000 to collect.
  auto full = commission(id, sale_input("amount", "1000000", R"(,"collection":"full")"));
  ASSERT_TRUE(full.ok()) << full.error().message;
  Deal d = deal(id);
  ASSERT_EQ(d.receipts.size(), 2u);
  EXPECT_EQ(d.receipts[1].amount, "600000.000");
  // No payment date was sent, so it is the office's today: 10:00 UTC is 13:00 in Baghdad, still 1
  // March.
  EXPECT_EQ(d.receipts[1].date, "2025-03-01");
  // Both stamps come from the same moment, yet the receipt must sort after the history entry of
  // its own save.
  EXPECT_GT(*d.receipts[1].recorded_at, d.commission_history->back().at);
  // Comparing the full text also shows that a payment dated today adds neither "paidOn" nor
  // "backdated".
  EXPECT_EQ(last_audit_detail("commission.update"),
            R"({"collected":"600000.000","fee":"1000000.000","rate":"1","reason":"ضبط السعي"})");
  // Nothing outstanding: "full" records nothing.
  ASSERT_TRUE(commission(id, sale_input("amount", "1000000", R"(,"collection":"full")")).ok());
  EXPECT_EQ(deal(id).receipts.size(), 2u);
}

TEST_F(CommissionUpdateTest, BackdatedPartialPaymentAndAbovePrice) {
  const std::string id = close_deal("sale", "1000");
  // The commission is above the price of 1,000 and is still saved, at an implied rate of 150,
  // because the limit of 100 applies to a typed rate. The partial payment equals the whole
  // outstanding amount, which is the largest allowed.
  auto done = commission(id, sale_input("amount", "1500", R"(,"collection":"partial","paid":"1,500","paidOn":"2025-02-28")"));
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_EQ(deal(id).receipts[0].date, "2025-02-28");
  EXPECT_EQ(last_audit_detail("commission.update"),
            R"({"abovePrice":true,"backdated":true,"collected":"1500.000","fee":"1500.000","paidOn":"2025-02-28","rate":"150","reason":"ضبط السعي"})");
}

// 1,000 is received and the fee is lowered to 800. The save is refused without the
// acknowledgement, refused with it when a collection is sent as well, and accepted with the
// acknowledgement alone.
TEST_F(CommissionUpdateTest, LoweringBelowWhatWasReceivedNeedsTheSettlementAcknowledged) {
  const std::string id = close_deal("sale", "100000");
  ASSERT_TRUE(commission(id, sale_input("amount", "1000")).ok());
  ASSERT_TRUE(receipt(id, "1000").ok());
  expect_error(commission(id, sale_input("amount", "800")), "VALIDATION_ERROR",
               "المقبوض أكبر من السعي الجديد. أكد إنشاء مبلغ واجب الإرجاع؛ لا يُرد نقد تلقائياً.");
  expect_error(commission(id, sale_input("amount", "800", R"(,"acknowledgeSettlement":true,"collection":"full")")),
               "VALIDATION_ERROR", "لا تسجل قبضاً جديداً أثناء إنشاء تسوية إرجاع.");
  ASSERT_TRUE(commission(id, sale_input("amount", "800", R"(,"acknowledgeSettlement":true)")).ok());
  // The accepted save leaves the receipts as they were; the 200 too much shows only as the
  // difference between them and the fee.
  EXPECT_EQ(deal(id).receipts.size(), 1u);
  EXPECT_EQ(deal(id).fee, "800.000");
}

TEST_F(CommissionUpdateTest, NoCommissionAndCancelledDeals) {
  const std::string id = close_deal("sale", "100000");
  // A rate of 0 is accepted here because "no commission" is chosen; the same rate without it is
  // among the refusals above.
  ASSERT_TRUE(commission(id, sale_input("rate", "0", R"(,"noCommission":true)")).ok());
  EXPECT_EQ(deal(id).fee, "0.000");
  EXPECT_EQ(deal(id).rate, "0");
  EXPECT_EQ(last_audit_detail("commission.update"),
            R"({"collected":"0.000","fee":"0.000","noCommission":true,"rate":"0","reason":"ضبط السعي"})");
  ASSERT_TRUE(relist(id, "2025-03-01", R"({"kind":"cancelled","disposition":"keep"})").ok());
  // A cancelled deal gives the same message as an unknown one.
  expect_error(commission(id, sale_input("amount", "5")), "VALIDATION_ERROR", "لا يمكن تعديل السعي لهذه المعاملة.");
}

// Covers both sides of the return date of 20 February: a start on the 21st is refused, and an
// earlier start is accepted with accrual cut at the return.
TEST_F(CommissionUpdateTest, RentStartAfterTheReturnIsRefused) {
  const std::string id = close_deal("rent", "1000000", "", "monthly");
  ASSERT_TRUE(commission(id, R"("mode":"amount","value":"100000","base":"","months":12,"start":"2025-02-01","reason":"r")").ok());
  ASSERT_TRUE(relist(id, "2025-02-20", R"({"kind":"available"})").ok());
  expect_error(commission(id, R"("mode":"amount","value":"100000","base":"","months":12,"start":"2025-02-21","reason":"r")"),
               "VALIDATION_ERROR", "بداية احتساب السعي لا تكون بعد تاريخ إعادة العقار.");
  // Up to the return date: 19 days of February's 28 under rule 2.
  ASSERT_TRUE(commission(id, R"("mode":"amount","value":"100000","base":"","months":12,"start":"2025-02-01","reason":"r")").ok());
  // 100,000 x 19 / 28 = 67,857.14, stored in whole units under rule 2. The day of return does not
  // count.
  EXPECT_EQ(deal(id).fee, "67857.000");
}

// A rent deal stored before the fee rule existed accrues by calendar
// months: from 15 January 2024 for 2 months, January counts 17/31 and
// February whole, so 31,000 a month earns 48,000; returned on 10 February it
// earns 17/31 + 9/29 of a month, rounded half up to thousandths.
TEST_F(CommissionUpdateTest, RentUnderRuleOne) {
  const std::string id = close_deal("rent", "1000000");
  Deal d = deal(id);
  // Removes the rule from a newly closed deal and writes it back, so the stored row looks like an
  // older one.
  d.fee_rule.reset();
  d.commission_pending = false;
  harness_.execute(fmt::format("UPDATE deals SET data = '{}' WHERE id = '{}'", write_deal_json(d), id));
  ASSERT_TRUE(commission(id, R"("mode":"amount","value":"31000","base":"","months":2,"start":"2024-01-15","reason":"r")").ok());
  EXPECT_EQ(deal(id).fee, "48000.000");
  EXPECT_EQ(deal(id).monthly, "31000.000");
  EXPECT_FALSE(deal(id).fee_rule.has_value());
  ASSERT_TRUE(relist(id, "2025-03-01", R"({"kind":"available"})").ok());
  EXPECT_EQ(deal(id).fee, "48000.000");  // the term ended before the return
  // A second deal is needed because the first has already been returned.
  const std::string early = close_deal("rent", "1000000");
  Deal e = deal(early);
  e.fee_rule.reset();
  e.commission_pending = false;
  // Dates the deal before the 2024 start and return used below.
  e.date = "2024-01-01";
  harness_.execute(fmt::format("UPDATE deals SET data = '{}' WHERE id = '{}'", write_deal_json(e), early));
  ASSERT_TRUE(commission(early, R"("mode":"amount","value":"31000","base":"","months":2,"start":"2024-01-15","reason":"r")").ok());
  // 2024 is a leap year, so a return on the 10th leaves 9 of February's 29 days; as under rule 2,
  // the return day itself does not count.
  ASSERT_TRUE(relist(early, "2024-02-10", R"({"kind":"available"})").ok());
  // 31000 x (17/31 + 9/29) = 17000 + 9620.689... = 26620.690
  EXPECT_EQ(deal(early).fee, "26620.690");
}

// The request would pass the other checks, so the refusal comes from the missing finance grant.
// Version 0 shows that nothing was saved.
TEST_F(CommissionUpdateTest, NeedsTheFinanceAndDealGrants) {
  const std::string id = close_deal("sale", "100000");
  drop_finance();
  expect_error(commission(id, sale_input("amount", "1")), "FORBIDDEN", "أدخل رمز المكتب لفتح هذا القسم.");
  EXPECT_EQ(deal(id).version, 0);
}

}  // namespace
}  // namespace hesto
