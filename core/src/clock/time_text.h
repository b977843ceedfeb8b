// The two time texts of the back end: the UTC time stamp stored everywhere and
// today's date of the office.
//
// The office's dates are taken in the zone Asia/Baghdad whatever zone the
// computer is set to. The zone's rules are built into the program
// (office_zone.cpp), so dates stay right on a computer whose time-zone data
// lack the zone or are out of date.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "clock/clock.h"

namespace hesto {

// "2024-03-05T07:08:09.123Z": RFC 3339 in UTC with exactly three fraction
// digits; further digits are dropped, never rounded (0.9876 s gives .987).
// Text order of these stamps is time order for years 0000 to 9999.
std::string rfc3339_millis(std::chrono::system_clock::time_point time);

// The same text for a count of milliseconds since 1970-01-01T00:00:00Z,
// written into `out` without allocating; returns the number of characters
// (24 for years 0000 to 9999). Safe to call from a signal handler.
constexpr std::size_t kTimeStampCapacity = 32;
std::size_t format_rfc3339_millis(std::int64_t unix_millis, char (&out)[kTimeStampCapacity]) noexcept;

// Offset from UTC of the office's zone (Asia/Baghdad) at the instant `time`,
// daylight saving time included: +3 h today, +4 h in summers from 1982 to
// 2007, the old local mean times before 1918.
std::chrono::seconds office_utc_offset(std::chrono::system_clock::time_point time);

// "%Y-%m-%d" of the instant `time` in the office's zone.
std::string office_date_text(std::chrono::system_clock::time_point time);

// Today's date text in the office's zone, from the clock's wall time.
std::string office_today_text(const Clock& clock = real_clock());

}  // namespace hesto
