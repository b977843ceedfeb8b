// Measures shared by the benchmarks: the median of a set of timings, the
// process's resident memory, read the same way in every report, a scratch
// folder for a benchmark's office, and the floors' reading of SQLite rows.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/sqlite_connection.h"

namespace hesto::bench {

// The median of `values` (the mean of the two middle values for an even
// count); 0 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Stops a benchmark whose store could not be filled: figures over a store
// without all its rows would mislead.
inline void seeded(const SqlStatus& done) {
  if (!done.ok()) throw std::runtime_error("the bench store could not be filled: " + done.failure().description);
}

// Resident memory of this process in KiB, from /proc/self/statm.
inline long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A new folder "<prefix>-<random>" on /dev/shm when the machine has one (so
// that disk speed does not blur the figures), else in the temporary folder.
inline std::filesystem::path scratch_folder(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = "/dev/shm";
  if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path();
  std::random_device random;
  std::filesystem::path folder = base / (prefix + "-" + std::to_string(random()));
  std::filesystem::create_directories(folder);
  return folder;
}

// Reads every column of every row of `sql` as text; answers the bytes read.
inline std::size_t read_all_texts(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  std::size_t bytes = 0;
  const int columns = sqlite3_column_count(st);
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      const unsigned char* text = sqlite3_column_text(st, c);
      bytes += text ? static_cast<std::size_t>(sqlite3_column_bytes(st, c)) : 0;
    }
  }
  sqlite3_finalize(st);
  return bytes;
}

}  // namespace hesto::bench
