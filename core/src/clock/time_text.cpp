/*
 * Writes time stamps and office dates digit by digit into small character buffers. Both texts go
 * through a count of days since 1970, civil_of_days and put_date; the stamp adds the time of day
 * in UTC, while the office date first shifts the instant by office_utc_offset. The helpers return
 * the position after the last character and write no terminating zero, so callers work from that
 * end or length.
 */
#include "clock/time_text.h"

namespace hesto {
namespace {

using namespace std::chrono;

// Writes `value` as exactly `width` decimal digits (the lowest ones).
char* put_digits(char* out, std::int64_t value, int width) noexcept {
  // Fills from the right, lowest digit first. The value must not be negative, as the remainder
  // would then fall below '0'.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// Calendar arithmetic only (no locale, no allocation): fit for a signal handler.
struct Civil {
  int year;
  unsigned month, day;
};

Civil civil_of_days(std::int64_t days_since_epoch) noexcept {
  const year_month_day ymd{sys_days{days{days_since_epoch}}};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day())};
}

// Division in C++ rounds toward zero, which would put instants before 1970 on the wrong day. For
// -1 ms this gives day -1, leaving 86,399,999 ms, so the stamp reads 1969-12-31T23:59:59.999Z.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

char* put_date(char* out, const Civil& c) noexcept {
  int year = c.year;
  if (year < 0) {
    *out++ = '-';
    year = -year;
  }
  // Years have at least four digits and grow beyond 9999. Even a minus and six digits make a date
  // of 13 characters, which fits the callers' buffers.
  int width = year > 9999 ? (year > 99999 ? 6 : 5) : 4;
  out = put_digits(out, year, width);
  *out++ = '-';
  out = put_digits(out, c.month, 2);
  *out++ = '-';
  return put_digits(out, c.day, 2);
}

}  // namespace

std::size_t format_rfc3339_millis(std::int64_t unix_millis,
                                  char (&out)[kTimeStampCapacity]) noexcept {
  const std::int64_t day = floor_div(unix_millis, 86'400'000);
  const std::int64_t in_day = unix_millis - day * 86'400'000;
  char* p = put_date(out, civil_of_days(day));
  *p++ = 'T';
  p = put_digits(p, in_day / 3'600'000, 2);
  *p++ = ':';
  p = put_digits(p, in_day / 60'000 % 60, 2);
  *p++ = ':';
  p = put_digits(p, in_day / 1000 % 60, 2);
  *p++ = '.';
  p = put_digits(p, in_day % 1000, 3);
  *p++ = 'Z';
  return static_cast<std::size_t>(p - out);
}

std::string rfc3339_millis(system_clock::time_point time) {
  char buffer[kTimeStampCapacity];
  const auto millis = floor<milliseconds>(time).time_since_epoch().count();
  // The call fills the buffer while the arguments are evaluated, before the string copies from it.
  return std::string(buffer, format_rfc3339_millis(millis, buffer));
}

std::string office_date_text(system_clock::time_point time) {
  // The sum holds the office's wall reading and serves only to pick the day: 22:00 UTC on
  // 2024-03-05 plus 3 h is 01:00 on 2024-03-06.
  const auto local = floor<seconds>(time) + office_utc_offset(time);
  char buffer[16];
  char* end = put_date(buffer, civil_of_days(floor<days>(local).time_since_epoch().count()));
  return std::string(buffer, end);
}

std::string office_today_text(const Clock& clock) { return office_date_text(clock.wall_now()); }

}  // namespace hesto
