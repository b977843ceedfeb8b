// Signature check of a 100 MB update package: the BLAKE2b-512 prehash and the
// Ed25519 checks, fed in 64 KiB pieces as the download delivers them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "testing/minisign_signer.h"
#include "updater/minisign.h"

namespace {

// Measures parsing a signature file, starting a verifier, streaming the package through it and
// finishing, once per iteration. Both benchmarks share one package buffer, filled on first use,
// and differ only in the signing mode. The key and signature are made before the timed loop, so
// signing isn't measured.
constexpr std::size_t kPackageSize = 100u * 1024u * 1024u;
constexpr std::size_t kPieceSize = 64u * 1024u;

const std::string& package() {
  static const std::string bytes = [] {
    std::string data(kPackageSize, '\0');
    // The fixed seed gives the same bytes in every run, so results stay comparable.
    std::mt19937_64 random(42);
    // The size is a multiple of 8, so whole words fill the buffer to its end.
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
      std::uint64_t word = random();
      std::memcpy(data.data() + i, &word, 8);
    }
    return data;
  }();
  return bytes;
}

void check_signature(benchmark::State& state, bool prehashed) {
  hesto::testing::MinisignTestKey key;
  const std::string& data = package();
  const auto public_key = hesto::parse_minisign_public_key(key.public_key_file()).value();
  const std::string signature_file = key.sign(data, "timestamp:1\tfile:hesto.zip", prehashed);
  for (auto _ : state) {
    auto signature = hesto::parse_minisign_signature(signature_file);
    auto verifier = hesto::MinisignVerifier::begin(public_key, signature.value());
    for (std::size_t at = 0; at < data.size(); at += kPieceSize) {
      // 104857600 / 65536 gives exactly 1600 pieces; with an uneven size, substr would shorten the
      // last one.
      verifier->update(std::string_view(data).substr(at, kPieceSize));
    }
    bool ok = verifier->finish().ok();
    if (!ok) state.SkipWithError("the signature did not verify");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_UpdateSignature100MB(benchmark::State& state) { check_signature(state, true); }
void BM_UpdateSignature100MBLegacy(benchmark::State& state) { check_signature(state, false); }

}  // namespace

BENCHMARK(BM_UpdateSignature100MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateSignature100MBLegacy)->Unit(benchmark::kMillisecond);
