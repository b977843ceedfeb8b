// Calendar dates as the office writes them: "YYYY-MM-DD" text naming a real
// date of the proleptic Gregorian calendar, without time or zone. Canonical
// date texts order by plain byte comparison, so callers compare the texts.
//
// Today is always the office's date (Asia/Baghdad), which the caller takes
// from the clock and passes in; nothing here reads the clock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hesto {

using CalendarDate = std::chrono::year_month_day;

inline constexpr std::string_view kMessageYearRange = "السنة غير صحيحة. اكتب سنة بين 1900 و2100.";

// Fails with VALIDATION_ERROR kMessageYearRange when `text` is shaped like a
// date (three "-"-separated pieces of ASCII digits: 4, then 1 or 2, then 1 or
// 2) and its year is below 1900 or above 2100. Every other text passes: its
// other faults are for the checks that follow.
Status check_year_range(std::string_view text);

// True when `text` is exactly 10 bytes with "-" at the fifth and eighth
// bytes, reads as a real date and writes back to the same bytes (so
// "2024-2-29", "2023-02-29" and a trailing space fail).
bool is_canonical_date(std::string_view text);

// The date of a canonical date text; nothing for any other text.
std::optional<CalendarDate> parse_iso_date(std::string_view text);

// The "YYYY-MM-DD" text of a date.
// Requires: the year is 0 to 9999.
std::string format_iso_date(CalendarDate date);

// The same day `months` months later (or earlier when negative); the last day
// of the target month when that month is shorter (2024-01-31 + 1 month =
// 2024-02-29).
CalendarDate add_months_clamped(CalendarDate date, int months);

// The first day of the month `months` months after the month of `date`.
CalendarDate first_of_month_after(CalendarDate date, int months);

// Whole days from `from` to `to` (negative when `to` is earlier).
long long days_between(CalendarDate from, CalendarDate to);

}  // namespace hesto
