// Totals and due states of single deals.
#include "deals/deal_totals.h"

#include <gtest/gtest.h>

#include "deals/test_deals.h"
#include "money/money.h"

namespace hesto {
namespace {

using testing::receipt;
using testing::refund;
using testing::sample_deal;

// The five totals are listed as received, refunded, net, remaining and refund due, in thousandths.
// The name is printed when a case fails.
struct TotalsCase {
  const char* name;
  Deal deal;
  DealTotals totals;
  DueStatus status;
};

std::vector<TotalsCase> totals_cases() {
  std::vector<TotalsCase> cases;
  // The expected 1000000 shows that the sample deal's fee is 1000.000, which the cases below build
  // on.
  cases.push_back({"nothing received", sample_deal(), {0, 0, 0, 1000000, 0}, DueStatus::Outstanding});
  cases.push_back({"no commission", sample_deal("d", "0.000"), {0, 0, 0, 0, 0}, DueStatus::Complete});
  {
    Deal d = sample_deal();
    // Receipts still add up to 500000, but nothing is owed either way while the commission is
    // pending.
    d.commission_pending = true;
    d.receipts = {receipt("300.000"), receipt("200.000")};
    cases.push_back({"pending with receipts", d, {500000, 0, 500000, 0, 0}, DueStatus::Pending});
  }
  {
    Deal d = sample_deal();
    Receipt r = receipt("700.000");
    // The 700.000 drops out completely: only 250000 was received, which leaves 750000 of the fee.
    r.corrected_amount = "0.000";
    d.receipts = {r, receipt("250.000")};
    cases.push_back({"corrected to zero counts as zero", d, {250000, 0, 250000, 750000, 0}, DueStatus::Outstanding});
  }
  {
    Deal d = sample_deal("d", "0.000");
    d.cancelled = true;
    d.cancellation_disposition = CancellationDisposition::Refund;
    d.receipts = {receipt("500.000")};
    // push_back stores a copy of the deal, so the refund added afterwards does not alter this
    // case.
    cases.push_back({"cancelled refund before paying back", d, {500000, 0, 500000, 0, 500000}, DueStatus::Settlement});
    d.refunds = std::vector<Refund>{refund("500.000")};
    cases.push_back({"cancelled refund after paying back", d, {500000, 500000, 0, 0, 0}, DueStatus::Settled});
  }
  {
    Deal d = sample_deal();
    d.cancelled = true;
    d.receipts = {receipt("400.000")};
    // The 600000 remaining stays in the totals although the state is settled: cancelling changes
    // the state, not the sums.
    cases.push_back({"cancelled below the fee is settled", d, {400000, 0, 400000, 600000, 0}, DueStatus::Settled});
  }
  {
    Deal d = sample_deal();
    d.receipts = {receipt("1200.000")};
    cases.push_back({"received above fee", d, {1200000, 0, 1200000, 0, 200000}, DueStatus::Settlement});
    // The same deal moves through three states: 200000 above the fee, exactly at it after this
    // refund, then 300000 below it after the next.
    d.refunds = std::vector<Refund>{refund("200.000")};
    cases.push_back({"refunded down to the fee", d, {1200000, 200000, 1000000, 0, 0}, DueStatus::Complete});
    d.refunds->push_back(refund("300.000"));
    cases.push_back({"refunded below the fee", d, {1200000, 500000, 700000, 300000, 0}, DueStatus::Outstanding});
  }
  {
    Deal d = sample_deal("d", "100.000");
    d.receipts = {receipt("50.000")};
    d.refunds = std::vector<Refund>{refund("80.000")};
    // More was paid back than received: 50000 - 80000 = -30000, and the remaining amount grows
    // past the fee to 100000 + 30000 = 130000.
    cases.push_back({"negative net", d, {50000, 80000, -30000, 130000, 0}, DueStatus::Outstanding});
  }
  return cases;
}

TEST(DealTotals, Cases) {
  for (const TotalsCase& c : totals_cases()) {
    auto totals = deal_totals(c.deal);
    ASSERT_TRUE(totals.ok()) << c.name;
    EXPECT_EQ(totals.value(), c.totals) << c.name;
    // due_status_of takes the fee as money, and the totals do not carry it, so it is parsed again
    // here.
    auto fee = parse_fixed_point(c.deal.fee, 3);
    EXPECT_EQ(due_status_of(c.deal, totals.value().net, fee.value()), c.status) << c.name;
  }
}

TEST(DealTotals, FirstUnreadableAmountFails) {
  Deal d = sample_deal();
  // The first receipt reads well, yet the failure of the second makes the whole result an error,
  // with no partial totals.
  d.receipts = {receipt("1.000"), receipt("x")};
  d.fee = "also bad";
  auto totals = deal_totals(d);
  ASSERT_FALSE(totals.ok());
  EXPECT_EQ(totals.error().code, "VALIDATION_ERROR");
  EXPECT_EQ(totals.error().message, decimals_message(3));
}

TEST(DueStatusWord, Words) {
  // Spells out each pair, so a reordering of the enum or of the word table shows up here.
  EXPECT_EQ(due_status_word(DueStatus::Pending), "pending");
  EXPECT_EQ(due_status_word(DueStatus::Outstanding), "outstanding");
  EXPECT_EQ(due_status_word(DueStatus::Complete), "complete");
  EXPECT_EQ(due_status_word(DueStatus::Settlement), "settlement");
  EXPECT_EQ(due_status_word(DueStatus::Settled), "settled");
}

}  // namespace
}  // namespace hesto
