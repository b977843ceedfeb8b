// FakeClock: a Clock whose readings a test sets.
//
// Both readings stand still until the test moves them: advance() moves wall
// and monotonic time together (time passing), set_wall() moves only the wall
// time (the user setting the computer's clock). Thread-safe.
#pragma once

#include <chrono>
#include <mutex>

#include "clock/clock.h"

namespace hesto::testing {

class FakeClock final : public Clock {
 public:
  // Starts at `wall` (UTC) and at an arbitrary monotonic instant.
  explicit FakeClock(WallTime wall = WallTime{std::chrono::seconds{1'700'000'000}})
      : wall_(wall), monotonic_(MonotonicTime{std::chrono::hours{1000}}) {}

  WallTime wall_now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  MonotonicTime monotonic_now() const override {
    std::lock_guard lock(mutex_);
    return monotonic_;
  }

  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(by);
    monotonic_ += by;
  }
  void set_wall(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
  }

 private:
  mutable std::mutex mutex_;
  WallTime wall_;
  MonotonicTime monotonic_;
};

}  // namespace hesto::testing
