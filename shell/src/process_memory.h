// The program's use of the C allocator, kept bounded over weeks of running.
//
// glibc gives each thread that allocates while another holds the allocator
// an arena of its own, up to eight per core, and an arena keeps the memory of
// its largest moment. The program's workers (32 in the test host, 8 in the
// window) each serve in turn the large answers of the property listings
// (ten megabytes and more), so without a bound the resident memory grows with
// every page visit until each worker's arena has held the largest answer.
//
// Requires: bound_process_memory runs first in main, before any thread.
#pragma once

#include <cstddef>

namespace hesto {

// Two arenas at most: the workers take turns on the backend mutex anyway, so
// more arenas buy no speed, and two arenas hold at most two of the largest
// answers at a time, whatever the number of workers. The freed memory stays
// in the arenas for the next answer (handing it back after every listing and
// faulting it in again costs more than the listing's own work). Also asks the
// same bound of the processes this one starts (the web view's page process)
// through MALLOC_ARENA_MAX, unless already set.
void bound_process_memory();

}  // namespace hesto
