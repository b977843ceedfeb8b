// Returning properties and cancelling deals; receipt prints; deal lists.
#include <gtest/gtest.h>

#include "deals/deal_test_fixture.h"
#include "deals/deal_totals.h"

namespace hesto {
namespace {

using testing::DealFixture;

class RelistTest : public DealFixture {};

TEST_F(RelistTest, AvailableKeepsTheFeeAndRelistsTheProperty) {
  const std::string id = close_deal("sale", "100000");
  set_fee(id, "1000");
  const Deal before = deal(id);
  const std::int64_t version = property_version(before.property_id);
  // The reason has spaces at both ends on purpose: trimming only decides whether it is blank, and
  // the text is stored as sent.
  auto done = relist(id, "2025-03-01", R"({"kind":"available"})", " انتهى العقد ");
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_EQ(done.value()["version"], 2);
  const Deal d = deal(id);
  EXPECT_EQ(d.fee, "1000.000");
  EXPECT_EQ(d.original_fee, "1000.000");
  EXPECT_TRUE(d.returned);
  EXPECT_EQ(d.returned_on, "2025-03-01");
  EXPECT_EQ(d.returned_at, "2025-03-01T09:00:00.001Z");
  EXPECT_EQ(d.return_reason, " انتهى العقد ");
  // The field stays absent rather than false, because relist_deal writes it only when cancelling.
  EXPECT_FALSE(d.cancelled.has_value());
  EXPECT_EQ(property_version(d.property_id), version + 1);
  EXPECT_EQ(property_state(d.property_id), R"({"kind":"listed","marketStatus":"available"})");
  EXPECT_EQ(last_audit_detail("deal.relist"), R"({"date":"2025-03-01","kind":"available","reason":" انتهى العقد "})");
  // No expected version is sent, so this conflict comes from the property, which is now listed and
  // has no closed state naming this deal.
  expect_error(relist(id, "2025-03-01", R"({"kind":"available"})"), "VERSION_CONFLICT",
               "هذه ليست الصفقة الحالية للعقار.");
}

TEST_F(RelistTest, Refusals) {
  const std::string id = close_deal("sale", "100000");
  // The clock moves four days past the closing date, which leaves room for a valid return date (2
  // March), one before the deal (28 February) and one in the future (6 March).
  set_now(2025, 3, 5);
  grant_finance();
  struct Case {
    const char* name;
    std::string date;
    std::string options;
    std::string reason;
    const char* code;
    const char* message;
  };
  // A null or empty disposition passes the options reader and is refused by relist_deal with its
  // own message, while an unknown word, a negative version or an array of two values already fails
  // in the reader. Version 4 reads well and then fails the comparison with the stored version.
  const Case cases[] = {
      {"capital kind", "2025-03-02", R"({"kind":"Available"})", "r", "VALIDATION_ERROR", "حدد نوع الإعادة."},
      {"cancel without disposition", "2025-03-02", R"({"kind":"cancelled","disposition":null})", "r",
       "VALIDATION_ERROR", "حدد مصير السعي المقبوض."},
      {"cancel with empty disposition", "2025-03-02", R"({"kind":"cancelled","disposition":""})", "r",
       "VALIDATION_ERROR", "حدد مصير السعي المقبوض."},
      {"unknown disposition", "2025-03-02", R"({"kind":"cancelled","disposition":"later"})", "r",
       "VALIDATION_ERROR", "بيانات الطلب غير صالحة: الخيارات"},
      {"options of two values", "2025-03-02", R"(["available",null])", "r", "VALIDATION_ERROR",
       "بيانات الطلب غير صالحة: الخيارات"},
      {"negative version", "2025-03-02", R"({"kind":"available","expectedVersion":-1})", "r", "VALIDATION_ERROR",
       "بيانات الطلب غير صالحة: الخيارات"},
      {"stale version", "2025-03-02", R"({"kind":"available","expectedVersion":4})", "r", "VERSION_CONFLICT",
       "تغيّرت المعاملة. أعد فتح الإعادة."},
      {"blank reason", "2025-03-02", R"({"kind":"available"})", "  ", "VALIDATION_ERROR", "اكتب سبب الإعادة."},
      {"date before the deal", "2025-02-28", R"({"kind":"available"})", "r", "VALIDATION_ERROR",
       "تاريخ الإعادة لا يسبق 2025-03-01. راجع تاريخ الصفقة أو بداية الإيجار."},
      {"date in the future", "2025-03-06", R"({"kind":"available"})", "r", "VALIDATION_ERROR",
       "اكتب تاريخ إعادة صحيحاً لا يكون في المستقبل."},
      {"date not canonical", "2025-3-02", R"({"kind":"available"})", "r", "VALIDATION_ERROR",
       "اكتب تاريخ إعادة صحيحاً لا يكون في المستقبل."},
  };
  // The stored text is compared before and after the loop, so a refusal that wrote part of the
  // deal would show here.
  const std::string before = deal_text(id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(relist(id, c.date, c.options, c.reason), c.code, c.message);
  }
  EXPECT_EQ(deal_text(id), before);
  // The id is looked up only after the options, the session and the reason have passed, so this
  // request is valid apart from its id. The array form that follows sends 0 as the expected
  // version, which still matches because the refusals did not raise it.
  expect_error(relist("nowhere", "2025-03-02", R"({"kind":"available"})"), "NOT_FOUND", "المعاملة غير موجودة.");
  // Options as an array of the three values.
  ASSERT_TRUE(relist(id, "2025-03-02", R"(["available",null,0])").ok());
}

TEST_F(RelistTest, CancellingKeepsOrRefundsWhatWasReceived) {
  struct Case {
    const char* disposition;
    const char* fee;
    const char* received;
    const char* lowered_fee;  // fee after a lowering, or nullptr
    const char* fee_after;
    Money refund_due;
    DueStatus status;
  };
  // Money counts thousandths, so 200000 is 200.000. Keeping 700 of 1000 lowers the fee to 700 and
  // settles the deal. Keeping after 1200 was received against a lowered fee of 1000 leaves 200 due
  // back. A refund sets the fee to zero, so all 700 is due back.
  const Case cases[] = {
      {"keep", "1000", "700", nullptr, "700.000", 0, DueStatus::Settled},
      {"keep", "1200", "1200", "1000", "1000.000", 200000, DueStatus::Settlement},
      {"refund", "1000", "700", nullptr, "0.000", 700000, DueStatus::Settlement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.disposition) + " " + c.received);
    const std::string id = close_deal("sale", "100000");
    set_fee(id, c.fee);
    ASSERT_TRUE(receipt(id, c.received).ok());
    // Lowering the fee below the 1200 already received opens a settlement, which the request
    // acknowledges.
    if (c.lowered_fee) {
      ASSERT_TRUE(commission(id, fmt::format(R"("mode":"amount","value":"{}","base":"","months":1,"start":"","reason":"r","acknowledgeSettlement":true)",
                                             c.lowered_fee)).ok());
    }
    ASSERT_TRUE(relist(id, "2025-03-01", fmt::format(R"({{"kind":"cancelled","disposition":"{}"}})", c.disposition)).ok());
    const Deal d = deal(id);
    EXPECT_EQ(d.fee, c.fee_after);
    EXPECT_EQ(d.cancelled, true);
    EXPECT_EQ(d.commission_pending, false);
    // The totals are worked out again from the stored deal, which checks that the fee written by
    // the relist balances with its receipts. Nothing may remain to be collected, whichever
    // disposition was chosen.
    const DealTotals t = deal_totals(d).value();
    EXPECT_EQ(t.remaining, 0);
    EXPECT_EQ(t.refund_due, c.refund_due);
    EXPECT_EQ(due_status_of(d, t.net, parse_fixed_point(d.fee, 3).value()), c.status);
  }
}

TEST_F(RelistTest, CancellingAPendingDealEndsThePendingState) {
  const std::string id = close_deal("sale", "100000");
  // No commission was set on this deal, so it is still pending when it is cancelled.
  ASSERT_TRUE(relist(id, "2025-03-01", R"({"kind":"cancelled","disposition":"keep"})").ok());
  EXPECT_EQ(deal(id).commission_pending, false);
  EXPECT_EQ(deal(id).cancellation_disposition, CancellationDisposition::Keep);
  const std::string available = close_deal("sale", "100000");
  ASSERT_TRUE(relist(available, "2025-03-01", R"({"kind":"available"})").ok());
  // The available path does not touch the pending flag, so the commission can still be settled
  // after the property is listed again.
  EXPECT_EQ(deal(available).commission_pending, true);
}

TEST_F(RelistTest, RentReturnReaccruesTheCommission) {
  set_now(2025, 1, 10);
  grant_finance();
  const std::string id = close_deal("rent", "1000000");
  ASSERT_TRUE(commission(id, R"("mode":"amount","value":"1000","base":"","months":1,"start":"2025-01-15","reason":"r")").ok());
  set_now(2025, 3, 1);
  grant_finance();
  // The deal was closed while the clock stood at 10 January, yet the earliest return is 15
  // January: for a rent that becomes available again, the start of the lease sets the limit.
  expect_error(relist(id, "2025-01-14", R"({"kind":"available"})"), "VALIDATION_ERROR",
               "تاريخ الإعادة لا يسبق 2025-01-15. راجع تاريخ الصفقة أو بداية الإيجار.");
  // Rule 2, 1 month from 2025-01-15 returned on 2025-01-30: 15/31 of a month.
  ASSERT_TRUE(relist(id, "2025-01-30", R"({"kind":"available"})").ok());
  // 1000 times 15/31 is about 483.87, and the accrued fee comes out as the whole amount 484.000.
  // The fee before the return stays readable in original_fee.
  EXPECT_EQ(deal(id).fee, "484.000");
  EXPECT_EQ(deal(id).original_fee, "1000.000");

  const std::string on_start = close_deal("rent", "1000000");
  ASSERT_TRUE(commission(on_start, R"("mode":"amount","value":"1000","base":"","months":1,"start":"2025-03-01","reason":"r")").ok());
  ASSERT_TRUE(relist(on_start, "2025-03-01", R"({"kind":"available"})").ok());
  // Returned on the day the lease starts, no day has accrued, so the fee drops to zero.
  EXPECT_EQ(deal(on_start).fee, "0.000");

  // A rent deal whose commission was stored without a monthly amount.
  const std::string no_monthly = close_deal("rent", "1000000");
  // The fee has to be set first, because a pending rent deal would skip the accrual and never
  // reach the check for a monthly amount.
  set_fee(no_monthly, "1000");
  Deal d = deal(no_monthly);
  d.monthly.reset();
  // The row is overwritten directly in the table to put a deal without a monthly amount in place.
  harness_.execute(fmt::format("UPDATE deals SET data = '{}' WHERE id = '{}'", write_deal_json(d), no_monthly));
  // Only the accrual needs the monthly amount. Cancelling the same deal afterwards succeeds,
  // because that path works from the fee and the receipts.
  expect_error(relist(no_monthly, "2025-03-01", R"({"kind":"available"})"), "VALIDATION_ERROR",
               "سعي هذا الإيجار محفوظ بلا مبلغ شهري، فلا يمكن احتسابه حتى تاريخ الإعادة. افتح «تعديل السعي» واحفظ "
               "السعي الشهري، ثم أعد العقار.");
  // Cancelling names the closing date as the earliest, not the start.
  ASSERT_TRUE(relist(no_monthly, "2025-03-01", R"({"kind":"cancelled","disposition":"keep"})").ok());
}

class PrintsAndListsTest : public DealFixture {};

TEST_F(PrintsAndListsTest, PrintsAreCountedOutsideTheDeal) {
  const std::string id = close_deal("sale", "100000");
  set_fee(id, "1000");
  ASSERT_TRUE(receipt(id, "100").ok());
  const std::string rid = deal(id).receipts[0].id;
  const std::string payload = fmt::format(R"({{"id":"{}","receiptId":"{}"}})", id, rid);
  // Recording a print must work without the finance grant, so it is dropped before the first call.
  drop_finance();
  auto first = harness_.call("receipt_printed", payload);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(write_reply_text(first.value()),
            R"({"lastPrintedAt":"2025-03-01T09:00:00.000Z","printedAt":"2025-03-01T09:00:00.000Z","prints":1})");
  harness_.clock().advance(std::chrono::seconds{5});
  ASSERT_TRUE(harness_.call("receipt_printed", payload).ok());
  harness_.clock().advance(std::chrono::seconds{5});
  // The third print comes ten seconds after the first: printedAt keeps the first time, while
  // lastPrintedAt and the count move on.
  auto third = harness_.call("receipt_printed", payload);
  EXPECT_EQ(write_reply_text(third.value()),
            R"({"lastPrintedAt":"2025-03-01T09:00:10.000Z","printedAt":"2025-03-01T09:00:00.000Z","prints":3})");
  EXPECT_EQ(last_audit_detail("receipt.print"), fmt::format(R"({{"prints":3,"receiptId":"{}"}})", rid));
  // Setting the fee and adding the receipt brought the version to 2, and three prints left it
  // there. If a print raised it, a form opened earlier would be refused as stale.
  EXPECT_EQ(deal(id).version, 2);
  expect_error(harness_.call("receipt_printed", fmt::format(R"({{"id":"{}","receiptId":"other"}})", id)), "NOT_FOUND",
               "الدفعة غير موجودة في هذه المعاملة.");
  expect_error(harness_.call("receipt_printed", R"({"id":"nowhere","receiptId":"x"})"), "NOT_FOUND",
               "المعاملة غير موجودة.");
  // Three prints share one row that is updated, and the two refused calls added none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM receipt_prints"), 1);

  grant_finance();
  auto got = harness_.call("deal_get", fmt::format(R"({{"id":"{}"}})", id));
  ASSERT_TRUE(got.ok());
  // The print figures are not part of the stored deal; deal_get adds them to each receipt in its
  // reply.
  const ReplyValue& printed = got.value()["receipts"][0];
  EXPECT_EQ(printed["prints"], 3);
  EXPECT_EQ(printed["printedAt"], "2025-03-01T09:00:00.000Z");
  EXPECT_EQ(printed["lastPrintedAt"], "2025-03-01T09:00:10.000Z");
  EXPECT_EQ(got.value()["version"], 2);
  // A correction with the version seen before the prints still passes.
  ASSERT_TRUE(correct(id, rid, "90").ok());
}

TEST_F(PrintsAndListsTest, ListsAnswerTheStoredDealsNewestFirst) {
  grant_finance();
  auto empty = harness_.call("deals_list");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(write_reply_text(empty.value()), "[]");
  const std::string older = close_deal("sale", "1000");
  const std::string newer = close_deal("rent", "1000");
  auto list = harness_.call("deals_list");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 2u);
  // The deal closed last comes first, whatever its type.
  EXPECT_EQ(list.value()[0]["id"], newer);
  EXPECT_EQ(list.value()[1]["id"], older);
  // Exactly the stored deal, keys in ascending order.
  EXPECT_EQ(write_reply_text(list.value()[1]), write_reply_text(ReplyValue::parse(deal_text(older))));
  expect_error(harness_.call("deal_get", R"({"id":"nowhere"})"), "NOT_FOUND", "المعاملة غير موجودة.");
  // A number in place of the id is refused while the input is read, before any deal is looked up.
  expect_error(harness_.call("deal_get", R"({"id":5})"), "VALIDATION_ERROR", "بيانات الطلب غير صالحة: المعرّف");
  // The two refusals differ: an open session without the finance grant is FORBIDDEN, and a locked
  // session is SESSION_LOCKED.
  drop_finance();
  expect_error(harness_.call("deals_list"), "FORBIDDEN", "أدخل رمز المكتب لفتح هذا القسم.");
  (void)harness_.call("session_lock");
  expect_error(harness_.call("deal_get", fmt::format(R"({{"id":"{}"}})", older)), "SESSION_LOCKED",
               "الجلسة مقفلة. أدخل رمز المكتب.");
}

}  // namespace
}  // namespace hesto
