// A manual backup of an office with 5,000 photos, beside its peer measured in
// the same run: `cp -r` of the same media folder plus `openssl dgst -sha256`
// of every copied file (a backup copies and hashes each photo once). Then a
// store backup made twice: the second one finds every photo in the photo
// store and copies none.
//
// Printed: medians of three runs, the speed ratio peer time / backup time
// (goal: at least 0.8), the second store backup's time (goal: under 1 s), the
// time a save takes to gather the folders of the office's data it must never
// write into (one thumbnail folder per photo, as an office that has shown its
// photos keeps them), and the resident memory after each run (it must stay
// flat).
//
// The office lives in the system's temporary folder (set TMPDIR to measure
// another disk); the photos are 64 KiB each (320 MiB in all).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_measure.h"
#include "backup/backup_writer.h"
#include "backup/sha256_stream.h"
#include "media/media_files.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "service/session_state.h"
#include "store/store_open.h"

namespace hesto {
namespace {

using hesto::bench::median;
using hesto::bench::resident_kib;

constexpr int kPhotos = 5000;
constexpr std::size_t kPhotoBytes = 64 * 1024;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class Office {
 public:
  Office() {
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() / ("hesto-backup-bench-" + std::to_string(random()));
    std::filesystem::create_directories(folder_ / "data" / "media");
    auto store = open_store(data() / "hesto.sqlite");
    if (!store.ok()) throw std::runtime_error("cannot open the bench store");
    std::mt19937 gen(7);
    std::string bytes(kPhotoBytes, '\0');
    (void)store.value().execute_batch("BEGIN");
    for (int i = 0; i < kPhotos; ++i) {
      for (char& c : bytes) c = static_cast<char>(gen());
      const std::string id = fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i);
      std::ofstream(data() / "media" / id, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      const auto thumbs = data() / "cache" / "thumbs" / id;
      std::filesystem::create_directories(thumbs);
      std::ofstream(thumbs / "card.jpg", std::ios::binary).write(bytes.data(), 4096);
      std::ofstream(thumbs / "preview.jpg", std::ios::binary).write(bytes.data(), 16384);
      Sha256Stream sha;
      sha.update(bytes);
      (void)store.value().execute_batch(fmt::format(
          "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
          "VALUES ('{}', NULL, 'public', 'image', 'p.jpg', 'image/jpeg', {}, '{}', 0, 'attached', "
          "'2026-01-01T00:00:00.000Z')",
          id, bytes.size(), sha.hex_digest()));
    }
    (void)store.value().execute_batch("COMMIT");
    auto backend = std::make_unique<Backend>(std::move(store).value(), data(), shared_real_clock());
    open_session(backend->session);
    service_ = std::make_unique<CommandService>(std::move(backend));
  }
  ~Office() {
    service_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::filesystem::path data() const { return folder_ / "data"; }
  std::filesystem::path out() const { return folder_ / "out"; }
  CommandService& service() { return *service_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<CommandService> service_;
};

void BM_ManualBackupBesideCopyAndHash(benchmark::State& state) {
  Office office;
  std::vector<double> backup_s, peer_s, store2_s, gather_s;
  std::size_t gathered = 0;
  std::vector<long> rss;
  for (auto _ : state) {
    for (int run = 0; run < 3; ++run) {
      std::error_code ec;
      std::filesystem::remove_all(office.out(), ec);
      std::filesystem::create_directories(office.out());

      office.service().with_backend([](Backend& b) { b.session.open_scopes.insert("backup"); });
      auto start = std::chrono::steady_clock::now();
      auto made = office.service().handle_command(
          "backup_create", JsonValue{{"path", (office.out() / "manual.hestobak").string()}});
      backup_s.push_back(seconds_since(start));
      if (!made.ok()) state.SkipWithError(("backup failed: " + made.error().code).c_str());

      start = std::chrono::steady_clock::now();
      const std::string copy = (office.out() / "copy").string();
      const std::string command =
          fmt::format("cp -r '{}' '{}' && find '{}' -type f -exec openssl dgst -sha256 {{}} + > /dev/null",
                      (office.data() / "media").string(), copy, copy);
      if (std::system(command.c_str()) != 0) state.SkipWithError("cp or openssl failed");
      peer_s.push_back(seconds_since(start));

      // Two store backups into a fresh folder: the second copies no photo.
      const auto store_folder = office.out() / "backups";
      for (int n = 1; n <= 2; ++n) {
        start = std::chrono::steady_clock::now();
        auto written = office.service().with_backend([&](Backend& b) {
          return begin_backup(b, (store_folder / fmt::format("auto-{}.hestobak", n)).string(), true);
        });
        if (!written.ok()) state.SkipWithError("store backup could not begin");
        auto summary = write_backup_archive(std::move(written).value());
        if (!summary.ok()) state.SkipWithError("store backup failed");
        if (n == 2) store2_s.push_back(seconds_since(start));
      }
      start = std::chrono::steady_clock::now();
      auto guarded = gather_office_folders(real_file_system(), office.data());
      gather_s.push_back(seconds_since(start));
      if (!guarded.ok()) state.SkipWithError("the office's folders could not be gathered");
      gathered = guarded.ok() ? guarded->size() : 0;
      rss.push_back(resident_kib());
    }
  }
  const double b = median(backup_s), p = median(peer_s), s2 = median(store2_s);
  state.counters["backup_s"] = b;
  state.counters["cp_hash_s"] = p;
  state.counters["speed_ratio"] = p / b;
  state.counters["store2_s"] = s2;
  fmt::print("manual backup of {} photos: {:.3f} s; cp -r + openssl sha256: {:.3f} s; speed ratio {:.2f}x (goal >= 0.8x)\n",
             kPhotos, b, p, p / b);
  fmt::print("second store backup: {:.3f} s (goal < 1 s)\n", s2);
  fmt::print("gathering the office's {} folders before a save: {:.1f} ms\n", gathered, median(gather_s) * 1000);
  fmt::print("resident memory after each run (KiB):");
  for (long r : rss) fmt::print(" {}", r);
  fmt::print("\n");
}
BENCHMARK(BM_ManualBackupBesideCopyAndHash)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace hesto
