// The program's use of the C allocator, kept bounded over weeks of running.
//
// glibc gives each thread that allocates while another holds the allocator
// an arena of its own, up to eight per core, and an arena keeps the memory of
// its largest moment. The program's workers (256 in the test host, 8 in the
// window) each serve in turn the large answers of the property listings
// (ten megabytes and more), so without a bound the resident memory grows with
// every page visit until each worker's arena has held the largest answer.
//
// Requires: bound_process_memory runs first in main, before any thread.
#pragma once

#include <cstddef>

namespace hesto {

// One arena: the workers take turns on the backend mutex anyway, so more
// arenas buy no speed, and one arena keeps no more than the busiest moment
// held, whatever the number of workers. The freed memory stays in the arena
// for the next answer (handing it back after every listing and faulting it in
// again costs more than the listing's own work), except after a long
// operation: the command service then hands back what it freed, and the C
// library hands back the freed top of the main arena only, so a second arena
// would keep a save's whole walk (twenty megabytes at 20,000 linked
// folders). Asks the processes this one starts (the web view's page process)
// for two arenas through MALLOC_ARENA_MAX, unless already set.
void bound_process_memory();

}  // namespace hesto
