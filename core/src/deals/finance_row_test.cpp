// Building the prepared finance row of one deal.
#include "deals/finance_row.h"

#include <gtest/gtest.h>

#include "deals/test_deals.h"

namespace hesto {
namespace {

using namespace std::chrono;
using testing::receipt;
using testing::refund;
using testing::sample_deal;

// Checks what build_finance_row derives from a single deal and how year_prefix cuts a date text.
// The tests start from a ready sample deal, change the fields they are about and read the finished
// row. Amounts go in as decimal text and come out as whole thousandths, so 1.000 is 1000.
Deal rent_deal() {
  Deal d = sample_deal("rent");
  d.type = TransactionType::Rent;
  // Starting on the last day of January makes one month end differently under the two rules: 29
  // February with the fee rule set, 1 February without it.
  d.start = "2024-01-31";
  d.months = 1;
  d.monthly = "100.000";
  return d;
}

TEST(FinanceRow, YearsInOrderOfFirstAppearance) {
  Deal d = sample_deal();
  d.date = "2024-12-30";
  d.receipts = {receipt("1.000", "2025-01-02"), receipt("1.000", "2024-06-01")};
  d.refunds = std::vector<Refund>{refund("1.000", "2026-02-01")};
  // The deal's own date gives 2024, the receipts add 2025 and repeat 2024, and the refund adds
  // 2026; a repeated year is not listed twice.
  auto row = build_finance_row(d, 7);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row.value().years, (std::vector<std::string>{"2024", "2025", "2026"}));
  ASSERT_EQ(row.value().movements.size(), 3u);
  EXPECT_EQ(row.value().movements[2].kind, MoneyMovement::Kind::Refund);
  EXPECT_EQ(row.value().movements[2].amount, 1000);
  EXPECT_EQ(row.value().sort_key, 7);
  EXPECT_EQ(row.value().remaining, 1000000 - 2000 + 1000);
}

TEST(FinanceRow, LeaseEndByRuleAndOnlyForOpenSetRentDeals) {
  Deal d = rent_deal();
  auto rule2 = build_finance_row(d, 1);
  ASSERT_TRUE(rule2.ok());
  EXPECT_EQ(rule2.value().lease_end, CalendarDate{year{2024} / 2 / 29});
  d.fee_rule.reset();
  auto rule1 = build_finance_row(d, 1);
  EXPECT_EQ(rule1.value().lease_end, CalendarDate{year{2024} / 2 / 1});
  // Settlement still has a lease end.
  d.receipts = {receipt("5000.000")};
  EXPECT_TRUE(build_finance_row(d, 1).value().lease_end.has_value());
  Deal returned = d;
  returned.returned = true;
  EXPECT_FALSE(build_finance_row(returned, 1).value().lease_end.has_value());
  Deal cancelled = d;
  cancelled.cancelled = true;
  EXPECT_FALSE(build_finance_row(cancelled, 1).value().lease_end.has_value());
  Deal pending = d;
  pending.commission_pending = true;
  EXPECT_FALSE(build_finance_row(pending, 1).value().lease_end.has_value());
  Deal bad_term = d;
  // A term of 121 months costs the row its lease end, but the row itself must still build.
  bad_term.months = 121;
  auto no_end = build_finance_row(bad_term, 1);
  ASSERT_TRUE(no_end.ok());
  EXPECT_FALSE(no_end.value().lease_end.has_value());
  Deal sale = sample_deal();
  EXPECT_FALSE(build_finance_row(sale, 1).value().lease_end.has_value());
}

TEST(FinanceRow, CurrencyAndSearchForms) {
  Deal d = sample_deal();
  d.currency = "usd";
  EXPECT_FALSE(build_finance_row(d, 1).value().usd);
  d.currency = "USD";
  EXPECT_TRUE(build_finance_row(d, 1).value().usd);
  d.title = "Mansour · 200";
  d.buyer = "ALI";
  d.phone = " +964 770 123 4567 ";
  auto row = build_finance_row(d, 1);
  // The two spaces before the plus sign are the joining space and the phone's own leading one;
  // only the outer ends are trimmed.
  EXPECT_EQ(row.value().search_text, "mansour · 200 ali  +964 770 123 4567");
  EXPECT_EQ(row.value().phone_form, "07701234567");
}

TEST(FinanceRow, UnreadableAmountFails) {
  Deal d = sample_deal();
  d.refunds = std::vector<Refund>{refund("1,2,3")};
  EXPECT_FALSE(build_finance_row(d, 1).ok());
}

TEST(YearPrefix, CutsByUtf16Units) {
  EXPECT_EQ(year_prefix("2025-03-01"), "2025");
  EXPECT_EQ(year_prefix(""), "");
  EXPECT_EQ(year_prefix("203"), "203");
  // The emoji takes two UTF-16 units, so the fourth unit would split it and it is dropped whole;
  // after only two letters it fits.
  EXPECT_EQ(year_prefix("abc\U0001F600"), "abc");
  EXPECT_EQ(year_prefix("ab\U0001F600x"), "ab\U0001F600");
  EXPECT_EQ(year_prefix("٢٠٢٥-٠١"), "٢٠٢٥");
}

}  // namespace
}  // namespace hesto
