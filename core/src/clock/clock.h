// Clock: the one source of time of the back end.
//
// Every rule that depends on time reads it through a Clock handed to it, so a
// test can set the time instead of waiting for it. Two readings:
// - wall_now(): the current UTC time of the computer's calendar clock. It can
//   jump (the user sets the clock, the network corrects it); use it for time
//   stamps and dates.
// - monotonic_now(): a time that only moves forward and stands still while the
//   computer sleeps (CLOCK_MONOTONIC). Use it to measure how long something
//   took and for deadlines such as back-offs; its epoch means nothing.
//
// Implementations are thread-safe: any thread may read a shared Clock.
#pragma once

#include <chrono>

namespace hesto {

class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using MonotonicTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  virtual WallTime wall_now() const = 0;
  virtual MonotonicTime monotonic_now() const = 0;
};

// The computer's clocks. The object lives until the process ends.
const Clock& real_clock();

}  // namespace hesto
