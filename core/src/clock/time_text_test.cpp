/*
 * Checks the clock texts against fixed instants: the UTC stamp with milliseconds, the office's
 * calendar date and the office's offset from UTC. The cases build their instants with utc, so
 * their inputs do not depend on the computer's zone. The last test compares the built-in offset
 * rules with the system's time-zone database, period by period from 1887 to 2100, and therefore
 * needs that database installed.
 */
#include "clock/time_text.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "testing/fake_clock.h"

namespace hesto {
namespace {

using namespace std::chrono;

// The result has millisecond precision; cases add microseconds or nanoseconds themselves. The
// nanosecond case converts to the clock's time point only where system_clock ticks that finely.
sys_time<milliseconds> utc(int y, int m, int d, int hh, int mm, int ss, int ms = 0) {
  return sys_days{year{y} / m / d} + hours{hh} + minutes{mm} + seconds{ss} + milliseconds{ms};
}

// The 1969 case lies 500 microseconds before the epoch. Flooring gives -1 ms, hence .999;
// truncating toward zero would give 0 and the text of 1970-01-01.
TEST(Rfc3339Millis, WritesUtcWithThreeDigitsDroppingTheRest) {
  struct Case {
    system_clock::time_point time;
    const char* text;
  } cases[] = {
      {utc(2024, 3, 5, 7, 8, 9, 123), "2024-03-05T07:08:09.123Z"},
      {utc(2024, 3, 5, 7, 8, 9) + microseconds{987'600}, "2024-03-05T07:08:09.987Z"},
      {utc(2024, 3, 5, 7, 8, 9) + nanoseconds{999'999'999}, "2024-03-05T07:08:09.999Z"},
      {utc(2025, 3, 1, 9, 30, 0), "2025-03-01T09:30:00.000Z"},
      {utc(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00.000Z"},
      // Before 1970 the fraction is still cut toward the earlier millisecond.
      {utc(1969, 12, 31, 23, 59, 59) + microseconds{999'500}, "1969-12-31T23:59:59.999Z"},
      {utc(2000, 2, 29, 23, 59, 59, 1), "2000-02-29T23:59:59.001Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(rfc3339_millis(c.time), c.text);
}

TEST(OfficeDate, FollowsBaghdadWhateverTheSystemZone) {
  struct Case {
    system_clock::time_point time;
    const char* date;
  } cases[] = {
      {utc(2024, 12, 31, 21, 30, 0), "2025-01-01"},  // +3: already new year
      {utc(2024, 12, 31, 20, 59, 59), "2024-12-31"},
      {utc(2024, 12, 31, 21, 0, 0), "2025-01-01"},
      {utc(2005, 7, 10, 20, 0, 0), "2005-07-11"},    // summer time +4
      {utc(2005, 7, 10, 19, 59, 59), "2005-07-10"},
      {utc(2005, 12, 10, 20, 30, 0), "2005-12-10"},  // winter +3
      {utc(1900, 6, 1, 21, 3, 0), "1900-06-02"},     // Baghdad mean time +2:57:36
  };
  // With the process in a far western zone, a date taken from local time would differ from the
  // expected one. tzset makes the C library read the changed variable.
  setenv("TZ", "America/Los_Angeles", 1);
  tzset();
  for (const Case& c : cases) EXPECT_EQ(office_date_text(c.time), c.date) << rfc3339_millis(c.time);
  // The loop uses EXPECT, so a mismatch does not leave the test before the variable is removed
  // again.
  unsetenv("TZ");
  tzset();

  EXPECT_EQ(office_utc_offset(utc(2005, 7, 1, 0, 0, 0)), hours{4});
  EXPECT_EQ(office_utc_offset(utc(2024, 7, 1, 0, 0, 0)), hours{3});
}

TEST(OfficeDate, TodayComesFromTheInjectedClock) {
  testing::FakeClock clock(utc(2024, 12, 31, 20, 59, 30));
  EXPECT_EQ(office_today_text(clock), "2024-12-31");
  // 20:59:30 UTC is 23:59:30 in Baghdad, so thirty seconds reach midnight exactly.
  clock.advance(seconds{30});
  EXPECT_EQ(office_today_text(clock), "2025-01-01");
}

// The built-in rules must agree with the time-zone database at every change
// it lists and in the middle of every period between changes.
TEST(OfficeZone, MatchesTheSystemTimeZoneDatabase) {
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone("Asia/Baghdad");
  } catch (const std::exception&) {
    // tzdata is one of the packages the build installs.
    FAIL() << "this computer's time-zone database lacks Asia/Baghdad (install tzdata)";
  }
  const sys_seconds end{seconds{4'102'444'800}};  // 2100-01-01
  sys_seconds at{seconds{-2'600'000'000}};        // 1887
  int periods = 0;
  while (at < end) {
    const date::sys_info info = zone->get_info(at);
    // A period's end is its first second outside. Clipping to 2100 keeps the probes inside the
    // tested span and ends the loop.
    const sys_seconds stop = std::min(info.end, end);
    for (sys_seconds probe : {at, at + (stop - at) / 2, stop - seconds{1}}) {
      ASSERT_EQ(office_utc_offset(probe), info.offset)
          << "at " << rfc3339_millis(probe) << " (" << info.abbrev << ")";
    }
    at = stop;
    ++periods;
  }
  // Guards against a database that answers with a few long periods, which would leave the changes
  // untested.
  EXPECT_GT(periods, 50);
}

}  // namespace
}  // namespace hesto
