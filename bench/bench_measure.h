// Measures shared by the benchmarks: the median of a set of timings and the
// process's resident memory, read the same way in every report.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace hesto::bench {

// The median of `values` (the mean of the two middle values for an even
// count); 0 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Resident memory of this process in KiB, from /proc/self/statm.
inline long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace hesto::bench
