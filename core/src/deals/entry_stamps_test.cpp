/*
 * Checks the time parser and the stamp planner separately. The parser tests fix one absolute
 * instant and compare other spellings with it, then list texts that must be refused. The planner
 * tests build a deal state and a short list of audit rows, and compare the plan with times read by
 * the same parser. A parser fault can therefore make planner tests fail too.
 */
#include "deals/entry_stamps.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

using std::chrono::milliseconds;

// A failed parse records the text and falls back to the epoch, so the test goes on instead of
// reading an empty optional.
StampTime t(std::string_view text) {
  auto v = parse_rfc3339_time(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(StampTime{});
}

TEST(ParseRfc3339Test, ReadsTheFormsOfTheStandard) {
  // This is the one check against an absolute count: 19787 days * 86400 + 25689 s = 1709622489 s,
  // plus 123 ms. The cases below only compare parsed times with each other, so they would miss an
  // error common to both sides.
  const auto base = t("2024-03-05T07:08:09.123Z");
  EXPECT_EQ(base.time_since_epoch(), std::chrono::duration_cast<StampTime::duration>(
                                         milliseconds(1709622489123)));
  // The offset cases cross in both directions: 10:08 at +03:00 goes back three hours, while 23:38
  // at -07:30 goes forward past midnight into the next day.
  struct Case {
    const char* text;
    const char* same_as;
  } same[] = {
      {"2024-03-05t07:08:09.123z", "2024-03-05T07:08:09.123Z"},
      {"2024-03-05 07:08:09.123Z", "2024-03-05T07:08:09.123Z"},
      {"2024-03-05T10:08:09.123+03:00", "2024-03-05T07:08:09.123Z"},
      {"2024-03-04T23:38:09.123-07:30", "2024-03-05T07:08:09.123Z"},
      {"2024-03-05T07:08:09Z", "2024-03-05T07:08:09.000Z"},
      {"2024-03-05T07:08:09.1Z", "2024-03-05T07:08:09.100Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
  };
  for (const Case& k : same) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(t(k.text), t(k.same_as));
  }
  // 2024 is a leap year, so February 29 lies between the two dates and the gap is 48 hours, not
  // 24.
  EXPECT_EQ(t("2024-03-01T00:00:00Z") - t("2024-02-28T00:00:00Z"), std::chrono::hours(48));
  EXPECT_EQ(t("2024-03-05T07:08:09.123456789Z") - t("2024-03-05T07:08:09.123Z"),
            std::chrono::nanoseconds(456789));
  // Before the epoch the whole seconds are negative but the fraction is still added: -1 s + 999 ms
  // = -1 ms.
  EXPECT_EQ(t("1969-12-31T23:59:59.999Z").time_since_epoch(), -milliseconds(1));
}

// Nearly every text breaks a single rule: no time or zone, a dot without digits, a field out of
// range, an offset without its colon, trailing text, digits that are not ASCII, a short year. The
// last four are well-formed dates that fail only on the range check.
TEST(ParseRfc3339Test, RefusesWhatIsNotATime) {
  for (const char* text : {"", "2024-03-05", "2024-03-05T07:08:09", "2024-03-05T07:08:09.Z",
                           "2024-13-05T07:08:09Z", "2023-02-29T07:08:09Z", "2024-03-05T24:08:09Z",
                           "2024-03-05T07:08:61Z", "2024-03-05T07:08:09+0300",
                           "2024-03-05T07:08:09Z ", "٢٠٢٤-03-05T07:08:09Z", "24-03-05T07:08:09Z",
                           "2024-03-05X07:08:09Z", "not a time",
                           // beyond what a StampTime holds (nanoseconds in 64 bits)
                           "9999-12-31T23:59:59.999Z", "2263-01-01T00:00:00Z",
                           "0001-01-01T00:00:00Z", "1677-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339_time(text).has_value()) << text;
  }
}

// `collected` is read only for commission.update rows, so the others leave it at false.
StampAuditRow row(std::string action, std::string at, bool collected = false) {
  return StampAuditRow{std::move(action), std::move(at), collected};
}

// The three times are a day apart and increasing, so the clock changes none of them unless a test
// repeats one.
constexpr const char* T0 = "2023-05-01T10:00:00.000Z";
constexpr const char* T1 = "2023-05-02T10:00:00.000Z";
constexpr const char* T2 = "2023-05-03T10:00:00.000Z";

// All three rows share one time, so the second and third stamps come from the clock alone. Pending
// commission also rules out dropping the first stamp.
TEST(PlanEntryStampsTest, SameTimesBecomeStrictlyIncreasing) {
  DealStampState deal;
  deal.receipt_stamped = {false, false, false};
  deal.commission_pending = true;
  auto plan = plan_entry_stamps(
      deal, {row("receipt.create", T0), row("receipt.create", T0), row("receipt.create", T0)});
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->receipts.size(), 3u);
  EXPECT_EQ(plan->receipts[0], t(T0));
  EXPECT_EQ(plan->receipts[1], t(T0) + milliseconds(1));
  EXPECT_EQ(plan->receipts[2], t(T0) + milliseconds(2));
}

// Three stamps for two receipts is exactly one too many, so the stamp of the close goes and both
// receipts keep their own times.
TEST(PlanEntryStampsTest, EarlyCloseStampIsDroppedWhenOneTooMany) {
  DealStampState deal;  // no commissionPending: closed by an earlier build
  deal.receipt_stamped = {false, false};
  auto plan = plan_entry_stamps(
      deal, {row("deal.close", T0), row("receipt.create", T1), row("receipt.create", T2)});
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->receipts, (std::vector<std::optional<StampTime>>{t(T1), t(T2)}));
}

// Here the close and one receipt.create give two stamps for two receipts. The counts agree, so
// nothing is dropped and the close time goes to the first receipt.
TEST(PlanEntryStampsTest, CloseCountsAsTheFirstReceiptWithoutPendingCommission) {
  DealStampState deal;
  deal.receipt_stamped = {false, false};
  auto plan = plan_entry_stamps(deal, {row("deal.close", T0), row("receipt.create", T1)});
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->receipts, (std::vector<std::optional<StampTime>>{t(T0), t(T1)}));
}

// Both calls use the same deal and three rows. Only the first row's action differs: as
// receipt.create it makes a third stamp and the plan fails, as deal.close it is skipped and two
// remain.
TEST(PlanEntryStampsTest, CountMismatchLeavesTheDealUnchanged) {
  DealStampState deal;
  deal.receipt_stamped = {false, false};
  deal.commission_pending = true;  // no drop of a first stamp
  EXPECT_FALSE(plan_entry_stamps(deal, {row("receipt.create", T0), row("receipt.create", T1),
                                        row("receipt.create", T2)}));
  // deal.close is ignored while commission is pending.
  EXPECT_TRUE(plan_entry_stamps(deal, {row("deal.close", T0), row("receipt.create", T1),
                                       row("receipt.create", T2)}));
}

TEST(PlanEntryStampsTest, LaterRelistGivesTheReturnStamp) {
  DealStampState deal;
  deal.return_unstamped = true;
  auto plan = plan_entry_stamps(deal, {row("deal.relist", T0), row("deal.relist", T2)});
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->returned_at, t(T2));
  // With no receipts, the single receipt stamp counts as one too many and is dropped. The plan
  // then fails only because no relist row gave a return stamp.
  EXPECT_FALSE(plan_entry_stamps(deal, {row("receipt.create", T0)}));  // no return stamp found
}

// The extra millisecond and the clock do not add up: the first update is already at T0 + 1 ms,
// later than the clock at T0, so it is not moved again. Three stamps match three receipts, and the
// first is withheld because that receipt has one.
TEST(PlanEntryStampsTest, CommissionUpdateAndCorrectionsMoveTheClock) {
  DealStampState deal;
  deal.receipt_stamped = {true, false, false};  // first already stamped: kept
  deal.commission_pending = true;
  auto plan = plan_entry_stamps(deal, {
                                          row("receipt.create", T0),
                                          row("commission.update", T0, true),   // T0 + 1 ms
                                          row("receipt.correct", T0),           // clock T0 + 2 ms
                                          row("commission.update", T0, false),  // clock T0 + 3 ms
                                          row("receipt.create", T0),            // T0 + 4 ms
                                          row("note.other", "garbage"),         // ignored
                                      });
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->receipts, (std::vector<std::optional<StampTime>>{
                                std::nullopt, t(T0) + milliseconds(1), t(T0) + milliseconds(4)}));
}

// The second refund's stamp is still worked out, since positions and counts need it, but the plan
// leaves that entry empty.
TEST(PlanEntryStampsTest, RefundsGetRefundStamps) {
  DealStampState deal;
  deal.receipt_stamped = {true};
  deal.refund_stamped = {false, true};
  auto plan = plan_entry_stamps(
      deal, {row("receipt.create", T0), row("refund.create", T1), row("refund.create", T2)});
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->refunds, (std::vector<std::optional<StampTime>>{t(T1), std::nullopt}));
  EXPECT_EQ(plan->receipts, (std::vector<std::optional<StampTime>>{std::nullopt}));
}

TEST(PlanEntryStampsTest, UnreadableTimeOrNothingMissingLeavesUnchanged) {
  DealStampState deal;
  deal.receipt_stamped = {false};
  deal.commission_pending = true;
  EXPECT_FALSE(plan_entry_stamps(deal, {row("receipt.create", "yesterday")}));
  // An unreadable time on a row that makes no stamp does not matter.
  EXPECT_TRUE(plan_entry_stamps(deal, {row("audit.other", "x"), row("receipt.create", T0)}));

  // A deal with no gaps returns before any row is read, so even a matching row yields no plan.
  DealStampState complete;
  complete.receipt_stamped = {true};
  EXPECT_FALSE(plan_entry_stamps(complete, {row("receipt.create", T0)}));
}

}  // namespace
}  // namespace hesto
