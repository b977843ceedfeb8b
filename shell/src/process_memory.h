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

// Two arenas at most (the workers take turns on the backend mutex anyway, so
// more arenas buy no speed), and blocks of 1 MiB and more always mapped on
// their own, so that a large answer's text goes back to the system when it is
// freed instead of raising glibc's sliding threshold and staying in an arena.
// Also asks the same arena bound of the processes this one starts (the web
// view's page process) through MALLOC_ARENA_MAX, unless already set.
void bound_process_memory();

// Hands the free pages of every arena back to the system after an answer of
// `answer_bytes`; does nothing below 1 MiB, where the cost would not pay.
void release_free_memory_after(std::size_t answer_bytes);

}  // namespace hesto
