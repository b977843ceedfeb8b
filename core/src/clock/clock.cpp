#include "clock/clock.h"

namespace hesto {
namespace {

class SystemClock final : public Clock {
 public:
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  // libstdc++'s steady_clock reads CLOCK_MONOTONIC, which does not count the
  // time the computer sleeps.
  MonotonicTime monotonic_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& real_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace hesto
