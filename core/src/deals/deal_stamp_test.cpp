// Stamps of new entries on one deal.
#include "deals/deal_stamp.h"

#include <gtest/gtest.h>

#include "deals/test_deals.h"

namespace hesto {
namespace {

using testing::receipt;
using testing::sample_deal;

TEST(NextDealStamp, Cases) {
  const std::string now = "2025-03-01T09:30:00.000Z";
  Deal empty = sample_deal();
  EXPECT_EQ(next_deal_stamp(empty, now), now);

  // This deal is also the base of the `same` and `corrected` cases below.
  Deal earlier = sample_deal();
  earlier.receipts = {receipt("1.000")};
  earlier.receipts[0].recorded_at = "2025-03-01T09:29:59.999Z";
  EXPECT_EQ(next_deal_stamp(earlier, now), now);

  // A stamp equal to `now` counts as taken, so the next one moves on by a millisecond.
  Deal same = earlier;
  same.receipts[0].recorded_at = now;
  EXPECT_EQ(next_deal_stamp(same, now), "2025-03-01T09:30:00.001Z");

  // The clock reads two hours before the last entry, and the answer follows the entry, not the
  // clock.
  Deal future = sample_deal();
  future.commission_history = std::vector<CommissionHistory>{{}};
  (*future.commission_history)[0].at = "2025-03-01T11:30:00.000Z";
  EXPECT_EQ(next_deal_stamp(future, now), "2025-03-01T11:30:00.001Z");

  // The correction is later than its receipt's own stamp and decides. Adding 1 ms to .999 carries
  // into the next second.
  Deal corrected = earlier;
  corrected.receipts[0].corrections = std::vector<Correction>{{"2025-03-01T09:30:00.999Z", "1.000", "2.000", "r"}};
  EXPECT_EQ(next_deal_stamp(corrected, now), "2025-03-01T09:30:01.000Z");

  Deal returned_only = sample_deal();
  returned_only.returned_at = "2025-03-01T09:30:00.000Z";
  EXPECT_EQ(next_deal_stamp(returned_only, now), "2025-03-01T09:30:00.001Z");

  // The same carry runs through to the next year.
  Deal refunded = sample_deal();
  refunded.refunds = std::vector<Refund>{testing::refund("1.000")};
  (*refunded.refunds)[0].recorded_at = "2025-12-31T23:59:59.999Z";
  EXPECT_EQ(next_deal_stamp(refunded, now), "2026-01-01T00:00:00.000Z");

  // "zzz" sorts after any text that starts with a digit, so it is the latest stamp, then fails to
  // parse and gives `now`.
  Deal unreadable = sample_deal();
  unreadable.returned_at = "zzz";
  EXPECT_EQ(next_deal_stamp(unreadable, now), now);
}

TEST(NextDealStamp, StrictlyIncreasingWithinOneMillisecond) {
  const std::string now = "2025-03-01T09:30:00.000Z";
  Deal d = sample_deal();
  // Starts empty, and any stamp is greater than an empty text, so the first comparison holds.
  std::string previous;
  for (int i = 0; i < 5; ++i) {
    Receipt r = receipt("1.000");
    r.recorded_at = next_deal_stamp(d, now);
    EXPECT_GT(*r.recorded_at, previous);
    previous = *r.recorded_at;
    d.receipts.push_back(r);
  }
  // The first pass finds no stamp and takes .000; the four after it add 1 ms each.
  EXPECT_EQ(previous, "2025-03-01T09:30:00.004Z");
}

}  // namespace
}  // namespace hesto
