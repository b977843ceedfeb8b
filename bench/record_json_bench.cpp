// Parsing and rewriting stored record texts: 10,000 deals and 20,000
// properties (specifications, offer and state columns) per iteration. The
// figures are records per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "deals/deal_record.h"
#include "store/property_record.h"

namespace {

// Generates JSON record texts in memory, then times turning each one into its parsed form and back
// into text. Each benchmark builds its texts before its timed loop, so generation stays out of the
// figures, and every iteration goes through the same unchanged texts. The written sizes are summed
// so that each result is used. Content depends only on the record's index, which keeps runs
// comparable.
std::vector<std::string> deal_texts() {
  std::vector<std::string> texts;
  texts.reserve(10'000);
  for (int i = 0; i < 10'000; ++i) {
    const std::string n = std::to_string(i);
    std::string receipts;
    for (int r = 0; r < 3; ++r) {
      if (r > 0) receipts += ",";
      // The day is pasted after a literal 0, so r + 1 must stay a single digit: r = 2 gives
      // 2025-03-03, while a tenth receipt would give 2025-03-010.
      receipts += R"({"id":"rc-)" + n + "-" + std::to_string(r) +
                  R"(","amount":"125000.000","date":"2025-03-0)" + std::to_string(r + 1) +
                  R"(","recordedAt":"2025-03-01T09:30:00.000Z"})";
    }
    // For i = 8 this gives version 1 (8 % 7), id deal-8, propertyId p-8 and receipts rc-8-0 to
    // rc-8-2. The fee agrees with the other figures: 2.5 percent of 10000000 is 250000.
    texts.push_back(
        R"({"feeRule":2,"version":)" + std::to_string(i % 7) +
        R"(,"mortgageYears":null,"commissionPending":false,"commissionHistory":[{"at":"2025-03-01T09:30:00.000Z","reason":"تعديل العمولة","rate":"2.5","fee":"250000.000","monthly":null,"months":1,"start":"2025-03-01","base":"10000000.000"}],"id":"deal-)" +
        n + R"(","propertyId":"p-)" + n +
        R"(","title":"المنصور · 250 م²","type":"rent","amount":"10000000.000","period":"monthly","rate":"2.500000","monthly":"20833.333","months":12,"start":"2025-03-01","date":"2025-03-01","fee":"250000.000","buyer":"علي حسن","phone":"07701234567","receipts":[)" +
        receipts + R"(],"returned":false})");
  }
  return texts;
}

// One property as three separate texts, because each has its own parser and writer. The aggregate
// initialisation in property_texts() relies on this member order; all three are strings, so a swap
// would still compile.
struct PropertyTexts {
  std::string specifications, offer, state;
};

std::vector<PropertyTexts> property_texts() {
  std::vector<PropertyTexts> texts;
  texts.reserve(20'000);
  for (int i = 0; i < 20'000; ++i) {
    // Only the district and plot number vary with i; the offer and state texts are the same in
    // every row.
    texts.push_back(
        {R"({"propertyType":"house","district":"حي )" + std::to_string(i) +
             R"(","sectionNumber":"12","plotNumber":")" + std::to_string(i) +
             R"(","landmark":"قرب الجامع","areaSqm":"250","frontageM":"10","depthM":"25","streetWidthM":"20","strategicPosition":null,"constructionCondition":"جديد","deedType":"طابو صرف","occupancyStatus":null,"ownershipType":null,"furnitureStatus":null,"bedrooms":3,"bathrooms":2,"floors":1,"amenities":["garage","hall"],"services":["water","electricity"],"paymentMethod":null,"negotiability":"yes"})",
         R"({"transactionType":"sale","askingPrice":"150000000.000","rentPaymentPeriod":null,"notes":"ملاحظة"})",
         R"({"kind":"listed","marketStatus":"available"})"});
  }
  return texts;
}

void BM_ParseAndWriteDeals(benchmark::State& state) {
  const auto texts = deal_texts();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& text : texts) {
      auto deal = hesto::parse_deal_json(text);
      if (!deal.ok()) state.SkipWithError("deal did not read");
      bytes += hesto::write_deal_json(deal.value()).size();
    }
    // Keeps the total observable, so the compiler cannot discard the summing as unused.
    benchmark::DoNotOptimize(bytes);
  }
  // Counts records, not bytes: 5 iterations over 10,000 deals report 50,000 items. The cast keeps
  // the product signed.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_ParseAndWriteDeals)->Unit(benchmark::kMillisecond);

void BM_ParseAndWriteProperties(benchmark::State& state) {
  const auto texts = property_texts();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& t : texts) {
      auto spec = hesto::parse_specifications_json(t.specifications);
      auto offer = hesto::deserialize_offer(t.offer);
      auto listing = hesto::parse_listing_state_json(t.state);
      if (!spec.ok() || !offer.ok() || !listing.ok()) state.SkipWithError("property did not read");
      // Writes from the parsed values, so the cost covers both directions for all three columns.
      bytes += hesto::write_specifications(spec.value()).size();
      bytes += hesto::write_offer_json(offer.value()).size();
      bytes += hesto::write_listing_state_json(listing.value()).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  // A property counts as one item although three texts are parsed and written for it, so this rate
  // is not per text.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_ParseAndWriteProperties)->Unit(benchmark::kMillisecond);

}  // namespace
