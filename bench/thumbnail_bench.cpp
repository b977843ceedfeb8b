// Thumbnails of 12-megapixel photos (4000 × 3000 JPEG, 4:2:0, quality 90,
// made here): render_thumbnail makes the preview and the card from one
// decode, beside its peers on the same files in the same run:
// - vipsthumbnail (libvips), run once per size over all photos, Q=80;
// - ImageMagick `convert -thumbnail`, run once per photo writing the preview
//   and then the card reduced from it, quality 80 (one round: it is slow).
// Each side runs in a child process of its own, so its peak resident memory
// is that child's (wait4). Ratios are our time / peer time, each the median
// of the rounds' totals. The render rounds also print the resident memory
// after the first and the last round, which must stay flat.
//
// Peers come from bench/thumbnail_bench_setup.sh (Debian packages). Photos:
// HESTO_THUMB_BENCH_PHOTOS (default 100); the run stays within a few minutes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include <jpeglib.h>

#include "bench_measure.h"
#include "thumbs/thumbnail_render.h"

namespace {

using hesto::bench::median;
using hesto::bench::resident_kib;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;

int photo_count() {
  const char* v = std::getenv("HESTO_THUMB_BENCH_PHOTOS");
  int n = v ? std::atoi(v) : 100;
  return n > 0 ? n : 100;
}

// A photo-like 4000 × 3000 picture: smooth colour fields, edges and grain.
std::string make_photo(unsigned seed) {
  const int w = 4000, h = 3000;
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * 3);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const int phase = static_cast<int>(rng() % 1000);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int grain = static_cast<int>(rng() % 17) - 8;
      int band = ((x + phase) / 250 + y / 300) % 2 ? 40 : 0;
      rgb[x * 3 + 0] = static_cast<std::uint8_t>(std::clamp((x * 200) / w + band + grain, 0, 255));
      rgb[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp((y * 180) / h + 30 + grain, 0, 255));
      rgb[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(((x + y + phase) % 600) / 3 + grain, 0, 255));
    }
    JSAMPROW row = rgb.data();
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

struct ChildResult {
  bool ok = false;
  double seconds = 0;
  long peak_kib = 0;
};

// Runs `work` in a child process; its time and peak resident memory.
template <class Work>
ChildResult in_child(Work work) {
  std::fflush(stdout);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ChildResult r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.peak_kib = usage.ru_maxrss;
  return r;
}

bool run(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Thumbnails12MP(benchmark::State& state) {
  const int n = photo_count();
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path folder = base / fmt::format("hesto-thumb-bench-{}", getpid());
  fs::create_directories(folder / "photos");
  fs::create_directories(folder / "out");
  std::vector<std::string> photos;
  for (int i = 0; i < n; ++i) {
    fs::path p = folder / "photos" / fmt::format("photo{:03}.jpg", i);
    std::ofstream(p, std::ios::binary) << make_photo(static_cast<unsigned>(i) + 1);
    photos.push_back(p.string());
  }
  const bool have_vips = fs::exists("/usr/bin/vipsthumbnail");
  const bool have_magick = fs::exists("/usr/bin/convert");

  for (auto _ : state) {
    // Ours: every round renders every photo (both kinds from one decode).
    std::vector<double> ours, vips;
    fs::path report = folder / "ours.txt";
    ChildResult ours_child = in_child([&] {
      std::ofstream out(report);
      long first_round_kib = 0;
      for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        for (const std::string& p : photos) {
          auto r = hesto::render_thumbnail(p);
          if (!r || !(*r)[0].jpeg || !(*r)[1].jpeg) return false;
          benchmark::DoNotOptimize(r);
        }
        out << std::chrono::duration<double>(Clock::now() - start).count() << "\n";
        if (round == 0) first_round_kib = resident_kib();
      }
      out << first_round_kib << "\n" << resident_kib() << "\n";
      return true;
    });
    std::ifstream in(report);
    for (int round = 0; round < kRounds; ++round) {
      double s = 0;
      in >> s;
      ours.push_back(s);
    }
    long rss_first = 0, rss_last = 0;
    in >> rss_first >> rss_last;
    if (!ours_child.ok) {
      state.SkipWithError("render_thumbnail failed on a benchmark photo");
      break;
    }
    const double ours_s = median(ours);

    std::string report_text = fmt::format(
        "\nthumbnails of {} photos of 4000 x 3000 (card and preview), median of {} rounds\n"
        "  ours          {:8.1f} ms/photo   peak RSS {:7.1f} MiB   RSS after round 1 {:.1f} MiB, after round {} "
        "{:.1f} MiB\n",
        n, kRounds, 1000 * ours_s / n, ours_child.peak_kib / 1024.0, rss_first / 1024.0, kRounds,
        rss_last / 1024.0);
    state.counters["ours_ms_per_photo"] = 1000 * ours_s / n;
    state.counters["ours_peak_MiB"] = ours_child.peak_kib / 1024.0;

    if (have_vips) {
      long peak = 0;
      for (int round = 0; round < kRounds; ++round) {
        double total = 0;
        for (auto [size, name] : {std::pair{"1600", "preview"}, std::pair{"480", "card"}}) {
          std::vector<std::string> argv = {"/usr/bin/vipsthumbnail", "-s", size, "-o",
                                           (folder / "out" / fmt::format("%s-{}.jpg[Q=80]", name)).string()};
          argv.insert(argv.end(), photos.begin(), photos.end());
          ChildResult r = in_child([&] { return run(argv); });
          if (!r.ok) state.SkipWithError("vipsthumbnail failed");
          total += r.seconds;
          peak = std::max(peak, r.peak_kib);
        }
        vips.push_back(total);
      }
      const double vips_s = median(vips);
      report_text += fmt::format(
          "  vipsthumbnail {:8.1f} ms/photo   peak RSS {:7.1f} MiB   ours/vips = {:.2f} (goal: at most 2)\n",
          1000 * vips_s / n, peak / 1024.0, ours_s / vips_s);
      state.counters["ratio_vs_vips"] = ours_s / vips_s;
    } else {
      report_text += "  vipsthumbnail missing: run bench/thumbnail_bench_setup.sh\n";
    }

    if (have_magick) {
      // One round: ImageMagick is the slow peer and starts once per file.
      long peak = 0;
      double total = 0;
      for (const std::string& p : photos) {
        // One decode per photo, as ours: the preview is written, then the
        // card is made from it.
        std::string stem = (folder / "out" / fs::path(p).stem()).string();
        ChildResult r = in_child([&] {
          return run({"/usr/bin/convert", p, "-thumbnail", "1600x1600", "-quality", "80", "-write",
                      stem + "-im-preview.jpg", "-thumbnail", "480x480", stem + "-im-card.jpg"});
        });
        if (!r.ok) {
          state.SkipWithError("convert failed");
          break;
        }
        total += r.seconds;
        peak = std::max(peak, r.peak_kib);
      }
      report_text += fmt::format(
          "  convert       {:8.1f} ms/photo   peak RSS {:7.1f} MiB   ours/convert = {:.2f} (goal: below 1)\n",
          1000 * total / n, peak / 1024.0, ours_s / total);
      state.counters["ratio_vs_convert"] = ours_s / total;
    } else {
      report_text += "  convert missing: run bench/thumbnail_bench_setup.sh\n";
    }
    std::fputs(report_text.c_str(), stdout);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_Thumbnails12MP)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
