/*
 * Counts wrong office codes in the caller's SessionState and turns each run of five into a
 * lockout. The caller asks lockout_refusal before it looks at a code, then reports the result
 * through one of the two record functions, which do not check for a running lockout themselves.
 */
#include "service/wrong_code_limiter.h"

#include <algorithm>
#include <limits>

namespace hesto {
namespace {

constexpr std::uint32_t kWrongCodesPerLockout = 5;
constexpr std::chrono::seconds kFirstLockout{30};
constexpr std::chrono::seconds kLongestLockout{900};
// At shift 5 the length is 30 * 32 = 960 s, cut to 900; stopping there also keeps the shift
// defined for very high levels.
constexpr std::uint32_t kLongestShift = 5;

}  // namespace

std::optional<CoreError> lockout_refusal(const SessionState& session, UtcTime now) {
  if (!session.lockout_until || !(now < *session.lockout_until)) return std::nullopt;
  // Rounds down: 2900 ms left gives 2, and 400 ms gives 0, which wait_duration_text words as one
  // second.
  auto left = std::chrono::duration_cast<std::chrono::seconds>(*session.lockout_until - now);
  std::string message = "محاولات كثيرة. انتظر ";
  message += wait_duration_text(static_cast<std::uint64_t>(left.count()));
  message += " ثم أعد المحاولة.";
  return core_error_owned("RATE_LIMITED", std::move(message));
}

void record_correct_office_code(SessionState& session) {
  session.wrong_code_count = 0;
  session.lockout_until.reset();
  session.lockout_level = 0;
}

std::optional<std::chrono::seconds> record_wrong_office_code(SessionState& session, UtcTime now) {
  session.wrong_code_count += 1;
  if (session.wrong_code_count < kWrongCodesPerLockout) return std::nullopt;
  session.wrong_code_count = 0;
  std::chrono::seconds length = lockout_length(session.lockout_level);
  if (session.lockout_level < std::numeric_limits<std::uint32_t>::max()) session.lockout_level += 1;
  session.lockout_until = now + length;
  return length;
}

std::chrono::seconds lockout_length(std::uint32_t level) {
  return std::min(kFirstLockout * (1 << std::min(level, kLongestShift)), kLongestLockout);
}

std::string wait_duration_text(std::uint64_t seconds) {
  if (seconds <= 1) return "ثانية واحدة";
  if (seconds == 2) return "ثانيتين";
  // The last two digits choose the word: 103 leaves 3, 111 leaves 11.
  std::uint64_t tail = seconds % 100;
  std::string text = std::to_string(seconds);
  text += (tail >= 3 && tail <= 10) ? " ثوانٍ" : " ثانية";
  return text;
}

}  // namespace hesto
