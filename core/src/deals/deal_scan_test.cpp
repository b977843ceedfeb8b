// The quick scan of stored deal texts against the full deal reader.
#include "deals/deal_scan.h"

#include <random>

#include <gtest/gtest.h>

#include "deals/finance_row.h"
#include "deals/test_deals.h"

namespace hesto {
namespace {

// A deal with every kind of member, chosen by `random`.
Deal random_deal(std::mt19937& random) {
  // Yields 0 to n-1, so pick(4) == 0 holds for about one draw in four and pick(2) works as a coin
  // toss. The modulus is taken on unsigned values before the cast, which keeps the result from
  // going negative.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Deal d = testing::sample_deal("id-" + std::to_string(pick(1000)), std::to_string(pick(5000)) + ".000");
  if (pick(2)) d.fee_rule.reset();
  if (pick(3) == 0) d.currency = pick(2) ? "USD" : "usd";
  if (pick(4) == 0) d.swap_pair = "pair";
  // Swap terms are drawn apart from the deal type set further down, so a sale can carry them. The
  // deals need only be writable, not sensible as business.
  if (pick(4) == 0) d.swap = pick(2) ? SwapTerms{SwapTerms::Direct{}} : SwapTerms{SwapTerms::Difference{"5.000", SwapPayer::Counterparty}};
  d.version = pick(9);
  if (pick(4) == 0) d.cancellation_disposition = pick(2) ? CancellationDisposition::Keep : CancellationDisposition::Refund;
  if (pick(3) == 0) d.cancelled = pick(2) == 0;
  if (pick(4) == 0) d.returned_on = "2025-02-02";
  if (pick(3) == 0) d.mortgage_years = pick(30);
  d.commission_pending = pick(3) == 0;
  if (pick(2)) d.commission_history = std::vector<CommissionHistory>{
                   {"2025-01-01T00:00:00.000Z", "r", "2", "1.000", pick(2) ? std::optional<std::string>("3.000") : std::nullopt, 12, "2025-01-01", "9.000"}};
  if (pick(3) == 0) d.commission_base = "";
  // The casts cover the values 0 to 3 of both enums. A value added above 3 goes untested until
  // these bounds are raised.
  d.type = static_cast<TransactionType>(pick(4));
  d.period = static_cast<RentPaymentPeriod>(pick(4));
  if (pick(2)) d.monthly = "12.500";
  // Ranges from -2 to 127, so zero and negative month counts are compared too.
  d.months = pick(130) - 2;
  // One start in five has month 13 and day 40. It is still plain text to the writer, so the scan
  // has to accept it and leave judging the date to the row builder.
  d.start = pick(5) == 0 ? "2024-13-40" : "2024-0" + std::to_string(1 + pick(9)) + "-15";
  for (int r = pick(4); r > 0; --r) {
    // The last two zeros complete three decimals: draws of 45 and 7 give "45.700".
    Receipt rc = testing::receipt(std::to_string(pick(900)) + "." + std::to_string(pick(10)) + "00",
                                  "202" + std::to_string(3 + pick(3)) + "-0" + std::to_string(1 + pick(9)) + "-01",
                                  "r" + std::to_string(r));
    if (pick(3) == 0) {
      rc.corrected_amount = std::to_string(pick(90)) + ".000";
      // The correction's third text repeats the corrected amount, while the second is a fixed
      // "1.000" and not the receipt's own amount.
      rc.corrections = std::vector<Correction>{{"2025-01-01T00:00:00.000Z", "1.000", *rc.corrected_amount, "x"}};
    }
    if (pick(2)) rc.recorded_at = "2025-01-01T00:00:00.000Z";
    d.receipts.push_back(rc);
  }
  // Gives three shapes of the member: absent, present but empty, and present with one or two
  // refunds.
  if (pick(3) == 0) {
    d.refunds = std::vector<Refund>{};
    for (int r = pick(3); r > 0; --r) d.refunds->push_back(testing::refund(std::to_string(pick(100)) + ".000"));
  }
  d.returned = pick(4) == 0;
  if (pick(4) == 0) d.return_reason = " سبب ";
  if (pick(4) == 0) d.original_fee = "7.000";
  if (pick(4) == 0) d.returned_at = "2025-01-01T00:00:00.001Z";
  // The names bring in UTF-8 sequences of two bytes (the Arabic letters) and four bytes (the
  // emoji).
  d.buyer = pick(2) ? "Ali 😀" : "علي";
  d.phone = pick(2) ? "+964 770 123 4567" : "07701234567";
  return d;
}

TEST(DealScan, WrittenDealsScanToTheSameRowAsTheFullReader) {
  std::mt19937 random(5);
  for (int i = 0; i < 3000; ++i) {
    const Deal d = random_deal(random);
    // The text needs a name of its own that outlives the row building, because the figures are
    // views into it.
    const std::string text = write_deal_json(d);
    auto figures = scan_stored_deal(text);
    ASSERT_TRUE(figures.has_value()) << text;
    auto fast = build_finance_row(*figures, i);
    auto full = build_finance_row(parse_deal_json(text).value(), i);
    // A deal the row builder refuses is still a valid case: both paths must then refuse it with
    // the same error.
    ASSERT_EQ(fast.ok(), full.ok()) << text;
    if (fast.ok()) {
      EXPECT_EQ(fast.value(), full.value()) << text;
    } else {
      EXPECT_EQ(fast.error(), full.error()) << text;
    }
  }
}

TEST(DealScan, OtherTextsAreLeftToTheFullReader) {
  const std::string text = write_deal_json(testing::sample_deal());
  const std::string declined[] = {
      " " + text,
      text + " ",
      R"({"id":"a","x":1})",
      text.substr(0, text.size() - 1),
      R"({"version":null,)" + text.substr(1),
      R"({"feeRule":2,"feeRule":2,)" + text.substr(1),
      R"({"title":"x",)" + text.substr(1),  // out of order and repeated
      R"({"currency":"\u0055SD",)" + text.substr(1),
      R"({"feeRule":2.0,)" + text.substr(1),
      R"({"feeRule":9223372036854775808,)" + text.substr(1),
      R"({"counterpart":{"propertyId":"p","version":1,"title":"t","specifications":{"propertyType":"house","district":"d","areaSqm":"1"}},)" + text.substr(1),
      R"({"swap":{"mode":"direct","payer":"owner"},)" + text.substr(1),
      std::string("{\"currency\":\"\xC3\x28\",") + text.substr(1),
  };
  for (const std::string& t : declined) EXPECT_FALSE(scan_stored_deal(t).has_value()) << t;
}

// Random damage to written texts: whatever the scan accepts, the full reader
// accepts with the same row.
TEST(DealScan, DamagedTextsNeverScanToAnotherAnswer) {
  std::mt19937 random(9);
  // Mostly characters with a meaning in JSON, so that an edit often gives a text that is nearly
  // valid. The draws use sizeof minus one to leave out the terminating zero.
  const char alphabet[] = "{}[]\",:0123456789-.etrufanl \\x";
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = write_deal_json(random_deal(random));
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // The size cannot reach zero here: three edits remove at most twelve bytes, and a written
      // deal is far longer.
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = alphabet[random() % (sizeof(alphabet) - 1)]; break;
        // Erasing past the end stops at the end. Edits work on bytes, so they can also cut a
        // multi-byte character in half.
        case 1: text.erase(at, 1 + random() % 4); break;
        default: text.insert(at, 1, alphabet[random() % (sizeof(alphabet) - 1)]); break;
      }
    }
    auto figures = scan_stored_deal(text);
    // A declined text claims nothing about the deal, so there is nothing to compare.
    if (!figures) continue;
    ++accepted;
    auto parsed = parse_deal_json(text);
    ASSERT_TRUE(parsed.ok()) << text;
    auto fast = build_finance_row(*figures, 1);
    auto full = build_finance_row(parsed.value(), 1);
    ASSERT_EQ(fast.ok(), full.ok()) << text;
    if (fast.ok()) {
      EXPECT_EQ(fast.value(), full.value()) << text;
    }
  }
  // Without this floor a scan that declined all the texts would pass, since the loop would skip
  // each comparison.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace hesto
