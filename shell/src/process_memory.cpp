#include "process_memory.h"

#include <malloc.h>

#include <cstdlib>

namespace hesto {

namespace {
constexpr std::size_t kLargeBlock = 1u << 20;
}  // namespace

void bound_process_memory() {
  ::mallopt(M_ARENA_MAX, 2);
  // A fixed threshold also turns off glibc's sliding one, which would
  // otherwise rise to the size of the largest block ever freed.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
  ::setenv("MALLOC_ARENA_MAX", "2", /*overwrite=*/0);
}

void release_free_memory_after(std::size_t answer_bytes) {
  if (answer_bytes >= kLargeBlock) ::malloc_trim(0);
}

}  // namespace hesto
