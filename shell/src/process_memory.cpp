#include "process_memory.h"

#include <malloc.h>

#include <cstdlib>

namespace hesto {

void bound_process_memory() {
  ::mallopt(M_ARENA_MAX, 2);
  // Fixed values also end glibc's own moving of these thresholds.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptTop));
  ::setenv("MALLOC_ARENA_MAX", "2", /*overwrite=*/0);
}

}  // namespace hesto
