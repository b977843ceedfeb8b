// One check of the office code (Argon2id, 19456 KiB, 2 passes, 1 lane) and one
// check of the quick PIN (the same parameters): the time a login holds the
// backend mutex for the hashing alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "service/secret_hash.h"

namespace {

void BM_OfficeCodeCheck(benchmark::State& state) {
  const std::string phc = *hesto::hash_secret("office-code-4759");
  for (auto _ : state) benchmark::DoNotOptimize(hesto::verify_phc_text(phc, "office-code-4759"));
}
BENCHMARK(BM_OfficeCodeCheck)->Unit(benchmark::kMillisecond);

void BM_QuickPinCheck(benchmark::State& state) {
  const std::string phc = *hesto::hash_secret("2580");
  for (auto _ : state) benchmark::DoNotOptimize(hesto::verify_phc_text(phc, "2581"));
}
BENCHMARK(BM_QuickPinCheck)->Unit(benchmark::kMillisecond);

void BM_HashSecret(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(hesto::hash_secret("office-code-4759"));
}
BENCHMARK(BM_HashSecret)->Unit(benchmark::kMillisecond);

}  // namespace
