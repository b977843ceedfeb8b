// 100,000 log lines from 8 threads into a real log folder, rotation included
// (1 MiB files, 5 kept): the figure is lines per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "logging/log.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLinesPerRun = 100'000;

std::filesystem::path g_folder;

void remove_folder() {
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
}

// All eight benchmark threads call this. call_once lets one of them open the log and holds the
// others back until it is open, so no line is written before that.
void install_log_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "hesto-log-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string; pattern then holds the
    // real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    g_folder = pattern;
    std::atexit(remove_folder);
    hesto::LogFile file;
    file.logs_folder = g_folder;
    if (!hesto::open_log_file(file)) std::abort();
    *hesto::lock_logger() = std::move(file);
  });
}

void BM_LogLinesFromEightThreads(benchmark::State& state) {
  install_log_once();
  const int per_thread = kLinesPerRun / kThreads;
  const std::string message =
      "command property_save failed: VALIDATION_ERROR (thread " + std::to_string(state.thread_index()) + ")";
  for (auto _ : state) {
    for (int i = 0; i < per_thread; ++i) hesto::write_log_line(hesto::LogLevel::WARN, message);
  }
  // Each thread reports its own 12,500 lines (100,000 / 8) and the library adds them up, so one
  // iteration counts 100,000.
  state.SetItemsProcessed(state.iterations() * per_thread);
}
BENCHMARK(BM_LogLinesFromEightThreads)->Threads(kThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
