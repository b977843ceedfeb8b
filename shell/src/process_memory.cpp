/*
 * Limits glibc's arenas here and in the processes started later.
 */
#include "process_memory.h"

#include <malloc.h>

#include <cstdlib>

namespace hesto {

void bound_process_memory() {
  ::mallopt(M_ARENA_MAX, 1);
  ::setenv("MALLOC_ARENA_MAX", "2", /*overwrite=*/0);
}

}  // namespace hesto
