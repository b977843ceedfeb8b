// Cost of the search folding when a search cache is built: one listing's
// searchable text (Arabic title and address, Latin words, digits, a phone)
// folded by each family, and one plot number normalised.
#include <benchmark/benchmark.h>

#include <string>

#include "money/money.h"
#include "text/search_text.h"

namespace {

const std::string kListing =
    "  شقة للبيع في حي الجامعة، بغداد — الطابق ٣ مساحة ١٥٠ م² قرب مدرسة الإمام "
    "VILLA ROSE Apartment Block B  +964 (770) 555-6789  إِسْرَاء ";

void BM_FoldSearchText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(hesto::fold_search_text(kListing, true));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kListing.size()));
}
BENCHMARK(BM_FoldSearchText);

void BM_NormalizeSearchText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(hesto::normalize_search_text(kListing));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kListing.size()));
}
BENCHMARK(BM_NormalizeSearchText);

void BM_NormalizePlotNumber(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(hesto::normalize_plot_number("١٢ / ٠٠٧ A-007"));
}
BENCHMARK(BM_NormalizePlotNumber);

void BM_ParseFixedPoint(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(hesto::parse_fixed_point("١٬٥٠٠٬٠٠٠٫٥", 3));
}
BENCHMARK(BM_ParseFixedPoint);

}  // namespace
