// Payments, corrections and refunds through the command service.
#include <gtest/gtest.h>

#include "testing/deal_fixture.h"
#include "deals/deal_totals.h"

namespace hesto {
namespace {

using testing::DealFixture;

// Runs payments, corrections and refunds as commands against stored deals, then checks the reply,
// the stored deal, its totals and the audit detail. A typical test closes a deal, sets its fee and
// pays in some money before trying the limits from both sides. The order of commands matters,
// since each accepted one raises the deal's version and takes a later stamp. The clock stands at
// 09:00 on 2025-03-01 unless a test moves it.
class PaymentsTest : public DealFixture {
 protected:
  // A sale with its fee set.
  std::string deal_with_fee(std::string_view fee) {
    const std::string id = close_deal("sale", "100000000");
    // A freshly closed deal has its commission pending and refuses payments, so the fee has to be
    // set before a test can pay anything in.
    set_fee(id, fee);
    return id;
  }
  // The deal is fetched anew on each call, so the totals reflect what was stored by the latest
  // command.
  DealTotals totals(std::string_view id) { return deal_totals(deal(id)).value(); }
};

TEST_F(PaymentsTest, ReceiptUpToTheRemainingDue) {
  const std::string id = deal_with_fee("1000");
  ASSERT_TRUE(receipt(id, "500").ok());
  // Half of the 1000 is paid, leaving 500000 thousandths, so this is over by the smallest possible
  // step.
  expect_error(receipt(id, "500.001"), "VALIDATION_ERROR", "أدخل مبلغاً موجباً لا يتجاوز المتبقي.");
  expect_error(receipt(id, "0"), "VALIDATION_ERROR", "أدخل مبلغاً موجباً لا يتجاوز المتبقي.");
  // A minus sign is refused while the amount is being read, hence the different message; zero
  // reads well and fails the later positive check.
  expect_error(receipt(id, "-1"), "VALIDATION_ERROR", "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.");
  // Arabic digits are read like Latin ones and stored as 500.000. Version 2 is the fee setting
  // plus the first payment.
  auto last = receipt(id, "٥٠٠", R"(,"expectedVersion":2)");
  ASSERT_TRUE(last.ok()) << last.error().message;
  EXPECT_EQ(last.value()["version"], 3);
  const Deal d = deal(id);
  ASSERT_EQ(d.receipts.size(), 2u);
  EXPECT_EQ(d.receipts[1].amount, "500.000");
  EXPECT_EQ(d.receipts[1].date, "2025-03-01");
  // The fee's history entry holds .000 and the first payment .001, so the second one gets .002 on
  // a clock that stands still.
  EXPECT_EQ(d.receipts[1].recorded_at, "2025-03-01T09:00:00.002Z");
  EXPECT_EQ(last_audit_detail("receipt.create"), R"({"amount":"500.000"})");
  expect_error(receipt(id, "0.001"), "VALIDATION_ERROR", "أدخل مبلغاً موجباً لا يتجاوز المتبقي.");
}

TEST_F(PaymentsTest, ReceiptRefusals) {
  const std::string id = deal_with_fee("1000");
  const std::string pending = close_deal("sale", "1000");
  expect_error(receipt("nowhere", "1"), "NOT_FOUND", "المعاملة غير موجودة.");
  // Zero is a real version, the one before the fee was set, so it must not be taken for a missing
  // value.
  expect_error(receipt(id, "1", R"(,"expectedVersion":0)"), "VERSION_CONFLICT", "تغيّرت المعاملة. أعد فتح الدفعات.");
  expect_error(receipt(pending, "1"), "VALIDATION_ERROR", "اضبط السعي أولاً قبل تسجيل دفعة.");
  expect_error(receipt(id, "1", R"(,"date":"2025-03-02")"), "VALIDATION_ERROR", "تاريخ القبض لا يكون في المستقبل.");
  expect_error(receipt(id, "1", R"(,"date":"1/3/2025")"), "VALIDATION_ERROR",
               "اكتب تاريخ القبض صحيحاً بالشكل يوم/شهر/سنة.");
  // A number in place of text fails while the request is decoded, before the date itself is looked
  // at.
  expect_error(receipt(id, "1", R"(,"date":5)"), "VALIDATION_ERROR", "بيانات الطلب غير صالحة: التاريخ");
  const std::string cancelled = deal_with_fee("1000");
  ASSERT_TRUE(relist(cancelled, "2025-03-01", R"({"kind":"cancelled","disposition":"refund"})").ok());
  expect_error(receipt(cancelled, "1"), "VALIDATION_ERROR", "الصفقة ملغاة؛ لا يمكن تسجيل سعي جديد.");
  EXPECT_EQ(deal(id).receipts.size(), 0u);
  EXPECT_EQ(audit_count("receipt.create"), 0);
  // The same deal took part in the checks above, so FORBIDDEN shows that access is tested ahead of
  // everything else.
  drop_finance();
  expect_error(receipt(id, "1"), "FORBIDDEN", "أدخل رمز المكتب لفتح هذا القسم.");
}

// A refusal of one typed input names its request key, so that the page can
// mark that field; one that concerns no input names none.
TEST_F(PaymentsTest, RefusalsNameTheInputTheyConcern) {
  const std::string id = deal_with_fee("1000");
  ASSERT_TRUE(receipt(id, "150").ok());
  const std::string rid = deal(id).receipts[0].id;
  // Paying 1200 and then lowering the fee to 1000 leaves 200 to give back, which the refund cases
  // below need.
  const std::string due = deal_with_fee("1200");
  ASSERT_TRUE(receipt(due, "1200").ok());
  ASSERT_TRUE(commission(due, R"("mode":"amount","value":"1000","base":"","months":1,"start":"","reason":"خصم","acknowledgeSettlement":true)").ok());
  struct Case {
    const char* name;
    Result<ReplyValue> answer;
    const char* key;
  };
  // The commands run here, in the order written, before the loop looks at the first answer. They
  // are all refusals, so no case changes the deal for the next: 850 stays open on one and 200 due
  // back on the other.
  const Case cases[] = {
      {"payment above what remains", receipt(id, "850.001"), "amount"},
      {"payment of zero", receipt(id, "0"), "amount"},
      {"correction unchanged", correct(id, rid, "150"), "amount"},
      {"correction without a reason", correct(id, rid, "100", "   "), "reason"},
      {"correction of no payment", correct(id, "other", "100"), nullptr},
      {"refund above the amount due", refund(due, "200.001"), "amount"},
      {"refund without a reason", refund(due, "100", "  "), "reason"},
      {"refund of zero", refund(due, "0", "x"), "amount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.answer.ok());
    const auto& fields = c.answer.error().field_errors;
    // A null key marks a refusal that is not about a typed field, here a payment id that the deal
    // does not have.
    if (c.key == nullptr) {
      EXPECT_TRUE(fields.empty());
      continue;
    }
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields.begin()->first, c.key);
    EXPECT_EQ(fields.begin()->second, c.answer.error().message);
  }
}

TEST_F(PaymentsTest, BackdatedReceiptKeepsItsDate) {
  const std::string id = deal_with_fee("1000");
  ASSERT_TRUE(receipt(id, "1", R"(,"date":"٢٠٢٥-٠٢-٠١")").ok());
  EXPECT_EQ(deal(id).receipts[0].date, "2025-02-01");
  // The date typed in Arabic digits is stored and logged in Latin ones, and the earlier day adds
  // the backdated flag.
  EXPECT_EQ(last_audit_detail("receipt.create"), R"({"amount":"1.000","backdated":true,"date":"2025-02-01"})");
  // An empty date and a null one both mean that no date was given, so the payment gets today's.
  ASSERT_TRUE(receipt(id, "1", R"(,"date":"")").ok());
  ASSERT_TRUE(receipt(id, "1", R"(,"date":null)").ok());
  EXPECT_EQ(deal(id).receipts[2].date, "2025-03-01");
}

TEST_F(PaymentsTest, StampsIncreaseWithinOneMillisecondAndAfterTheClockWentBack) {
  const std::string id = deal_with_fee("1000");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(receipt(id, "1").ok());
  // With the clock at 07:00 the next stamp still has to follow 09:00:00.003, so it becomes .004
  // and does not use the clock's time.
  harness_.clock().set_wall(harness_.clock().wall_now() - std::chrono::hours{2});
  ASSERT_TRUE(receipt(id, "1").ok());
  const Deal d = deal(id);
  // The commission's history entry holds 09:00:00.000.
  EXPECT_EQ(d.receipts[0].recorded_at, "2025-03-01T09:00:00.001Z");
  EXPECT_EQ(d.receipts[2].recorded_at, "2025-03-01T09:00:00.003Z");
  EXPECT_EQ(d.receipts[3].recorded_at, "2025-03-01T09:00:00.004Z");
}

TEST_F(PaymentsTest, Corrections) {
  const std::string id = deal_with_fee("1000");
  ASSERT_TRUE(receipt(id, "150").ok());
  const std::string rid = deal(id).receipts[0].id;
  expect_error(correct(id, rid, "150"), "VALIDATION_ERROR", "المبلغ لم يتغير.");
  expect_error(correct(id, rid, "100", "   "), "VALIDATION_ERROR", "اختر دفعة واكتب سبب التصحيح.");
  expect_error(correct(id, "other", "100"), "VALIDATION_ERROR", "اختر دفعة واكتب سبب التصحيح.");
  ASSERT_TRUE(correct(id, rid, "100", " خطأ كتابة ").ok());
  // Zero is refused for a new payment but allowed as a correction: it cancels the payment's effect
  // while the row and its history remain.
  ASSERT_TRUE(correct(id, rid, "0").ok());
  const Deal d = deal(id);
  const Receipt& r = d.receipts[0];
  EXPECT_EQ(r.amount, "150.000");
  EXPECT_EQ(r.corrected_amount, "0.000");
  ASSERT_EQ(r.corrections->size(), 2u);
  EXPECT_EQ((*r.corrections)[0].previous, "150.000");
  EXPECT_EQ((*r.corrections)[0].reason, "خطأ كتابة");
  // The second correction starts from the 100 of the first one, not from the 150 first recorded.
  EXPECT_EQ((*r.corrections)[1].previous, "100.000");
  EXPECT_EQ((*r.corrections)[1].amount, "0.000");
  EXPECT_EQ(totals(id).received, 0);
  EXPECT_EQ(last_audit_detail("receipt.correct"),
            fmt::format(R"({{"amount":"0.000","previous":"100.000","reason":"خطأ","receiptId":"{}"}})", rid));
  auto missing = harness_.call("receipt_correct",
                               R"({"id":"nowhere","receiptId":"r","amount":"1","reason":"x","expectedVersion":0})");
  expect_error(missing, "VERSION_CONFLICT", "تغيّرت المعاملة. أعد فتح الدفعات.");
  // Version 1 dates from setting the fee; the payment and two corrections have since brought the
  // deal to 4.
  auto stale = harness_.call("receipt_correct", fmt::format(
      R"({{"id":"{}","receiptId":"{}","amount":"1","reason":"x","expectedVersion":1}})", id, rid));
  expect_error(stale, "VERSION_CONFLICT", "تغيّرت المعاملة. أعد فتح الدفعات.");
}

TEST_F(PaymentsTest, CorrectionMayTakeTheNetPastTheFeeAndTheExcessIsDueBack) {
  const std::string id = deal_with_fee("1000");
  ASSERT_TRUE(receipt(id, "500").ok());
  ASSERT_TRUE(receipt(id, "500").ok());
  const Deal before = deal(id);
  // Raising one of two payments from 500 to 700 brings the net to 1200 against a fee of 1000. The
  // fee stays, nothing remains to be paid and 200 becomes due back.
  auto corrected = correct(id, before.receipts[0].id, "700", "المبلغ المستلم فعلاً");
  ASSERT_TRUE(corrected.ok()) << corrected.error().code << " " << corrected.error().message;
  EXPECT_EQ(corrected.value()["version"], before.version + 1);
  const Deal after = deal(id);
  EXPECT_EQ(after.version, before.version + 1);
  EXPECT_EQ(after.fee, "1000.000");
  EXPECT_EQ(after.receipts[0].corrected_amount, "700.000");
  EXPECT_EQ(totals(id).received, 1200000);
  EXPECT_EQ(totals(id).remaining, 0);
  EXPECT_EQ(totals(id).refund_due, 200000);
  // The finance page counts what was received and owes the excess back.
  auto page = harness_.call("finance_page",
                            R"({"query":{"today":"2025-03-01","period":"2025-03","chart":"months","year":"2025"}})");
  ASSERT_TRUE(page.ok()) << page.error().message;
  // The page gives amounts as text holding whole thousandths, so 1200.000 appears as 1200000.
  EXPECT_EQ(page.value()["collected"], "1200000");
  EXPECT_EQ(page.value()["refundDue"], "200000");
  EXPECT_EQ(page.value()["dueCounts"]["settlement"], 1);
  // The excess is what a refund can give back, and no more.
  expect_error(refund(id, "200.001"), "VALIDATION_ERROR", "اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع.");
  ASSERT_TRUE(refund(id, "200").ok());
  EXPECT_EQ(totals(id).net, 1000000);
}

TEST_F(PaymentsTest, CorrectionNeverGoesBelowWhatWasRefunded) {
  const std::string id = deal_with_fee("1000");
  ASSERT_TRUE(receipt(id, "1000").ok());
  const std::string rid = deal(id).receipts[0].id;
  // Lowering the fee to 600 after 1000 was received makes 400 due back, which the refund then pays
  // out in full.
  ASSERT_TRUE(commission(id, R"("mode":"amount","value":"600","base":"","months":1,"start":"","reason":"خصم","acknowledgeSettlement":true)").ok());
  ASSERT_TRUE(refund(id, "400").ok());
  // With 400 already refunded, a payment of 399.999 would leave a net of minus one thousandth.
  // Exactly 400 leaves zero, and the whole fee of 600 is open again.
  expect_error(correct(id, rid, "399.999"), "VALIDATION_ERROR",
               "التصحيح أقل من المبالغ المردودة فعلياً. راجع الحركات مع صاحب المكتب.");
  ASSERT_TRUE(correct(id, rid, "400").ok());
  EXPECT_EQ(totals(id).net, 0);
  EXPECT_EQ(totals(id).remaining, 600000);
}

TEST_F(PaymentsTest, CorrectionNeverTakesTheNetPastTheMoneyLimit) {
  const std::string id = deal_with_fee("999999999999999");
  ASSERT_TRUE(receipt(id, "999999999999000").ok());
  ASSERT_TRUE(receipt(id, "999").ok());
  const std::string rid = deal(id).receipts[1].id;
  // The first payment plus 1000 would be 1000000000000000.000, one thousandth past the largest net
  // accepted below.
  expect_error(correct(id, rid, "1000"), "VALIDATION_ERROR", "المبلغ أكبر من الحد المدعوم.");
  ASSERT_TRUE(correct(id, rid, "999.999").ok());
  EXPECT_EQ(totals(id).net, 999999999999999999);
  // The fee is 999999999999999.000, so the extra .999 is due back.
  EXPECT_EQ(totals(id).refund_due, 999);
}

TEST_F(PaymentsTest, CorrectionOfACancelledDealMovesTheKeptFee) {
  const std::string id = deal_with_fee("3000");
  ASSERT_TRUE(receipt(id, "1000").ok());
  ASSERT_TRUE(relist(id, "2025-03-01", R"({"kind":"cancelled","disposition":"keep"})").ok());
  // Cancelling with the commission kept cuts the fee to the 1000 received and remembers the 3000
  // agreed before.
  EXPECT_EQ(deal(id).fee, "1000.000");
  EXPECT_EQ(deal(id).original_fee, "3000.000");
  const std::string rid = deal(id).receipts[0].id;
  ASSERT_TRUE(correct(id, rid, "600").ok());
  EXPECT_EQ(deal(id).fee, "600.000");
  // The kept fee can rise again after having dropped to 600, because its ceiling is the remembered
  // 3000.
  ASSERT_TRUE(correct(id, rid, "2500").ok());
  EXPECT_EQ(deal(id).fee, "2500.000");
  ASSERT_TRUE(correct(id, rid, "3000").ok());
  EXPECT_EQ(deal(id).fee, "3000.000");
  // Beyond the fee before the return the payment is still recorded; the fee
  // stays there and the excess is due back.
  ASSERT_TRUE(correct(id, rid, "3500").ok());
  EXPECT_EQ(deal(id).fee, "3000.000");
  EXPECT_EQ(totals(id).refund_due, 500000);
}

TEST_F(PaymentsTest, RefundsUpToTheRefundDue) {
  const std::string id = deal_with_fee("1200");
  ASSERT_TRUE(receipt(id, "1200").ok());
  // The deal is paid exactly to its fee, so nothing is due back until the fee is lowered.
  expect_error(refund(id, "1"), "VALIDATION_ERROR", "اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع.");
  ASSERT_TRUE(commission(id, R"("mode":"amount","value":"1000","base":"","months":1,"start":"","reason":"خصم","acknowledgeSettlement":true)").ok());
  expect_error(refund(id, "200.001"), "VALIDATION_ERROR", "اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع.");
  expect_error(refund(id, "100", "  "), "VALIDATION_ERROR", "اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع.");
  expect_error(refund(id, "0", "x"), "VALIDATION_ERROR", "اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع.");
  expect_error(refund(id, "1", "x", R"(,"expectedVersion":0)"), "VERSION_CONFLICT", "تغيّرت المعاملة. أعد فتح التسوية.");
  expect_error(refund("nowhere", "1"), "NOT_FOUND", "المعاملة غير موجودة.");
  auto done = refund(id, "200", " فرق السعي ");
  ASSERT_TRUE(done.ok()) << done.error().message;
  const Deal d = deal(id);
  ASSERT_EQ(d.refunds->size(), 1u);
  EXPECT_EQ((*d.refunds)[0].amount, "200.000");
  EXPECT_EQ((*d.refunds)[0].date, "2025-03-01");
  EXPECT_EQ((*d.refunds)[0].reason, "فرق السعي");
  EXPECT_EQ(totals(id).refund_due, 0);
  EXPECT_EQ(last_audit_detail("refund.create"), R"({"amount":"200.000","reason":"فرق السعي"})");
  expect_error(refund(id, "0.001"), "VALIDATION_ERROR", "اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع.");
  // A deal with its commission pending has received nothing, so it is the due amount that refuses
  // the refund.
  const std::string pending = close_deal("sale", "1000");
  expect_error(refund(pending, "1"), "VALIDATION_ERROR", "اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع.");
}

TEST_F(PaymentsTest, CancelledWithRefundPaysBackEverythingReceived) {
  const std::string id = deal_with_fee("1000");
  ASSERT_TRUE(receipt(id, "700").ok());
  ASSERT_TRUE(relist(id, "2025-03-01", R"({"kind":"cancelled","disposition":"refund"})").ok());
  // Cancelling with a refund makes the whole 700 due back, and it may be paid in parts as long as
  // they do not pass that sum.
  EXPECT_EQ(totals(id).refund_due, 700000);
  ASSERT_TRUE(refund(id, "300").ok());
  ASSERT_TRUE(refund(id, "400").ok());
  expect_error(refund(id, "0.001"), "VALIDATION_ERROR", "اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع.");
  EXPECT_EQ(totals(id).net, 0);
}

}  // namespace
}  // namespace hesto
