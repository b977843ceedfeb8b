/*
 * Turns date text into calendar dates and back, and does month and day arithmetic on them. Parsing
 * and the year check share the digit helpers, which rely on their callers to check lengths first.
 * Month arithmetic goes through a single running month number, so adding or subtracting months
 * carries across years without special cases, and the day is put back afterwards.
 */
#include "rental/date_text.h"

#include <fmt/format.h>

namespace hesto {

namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects text that all_digits has accepted. Callers pass at most four digits, so the int cannot
// overflow.
int digits_value(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

CalendarDate from_month_index(long long index, unsigned day) {
  // Floor division keeps months before year 0 well defined.
  long long year = index / 12;
  long long month0 = index % 12;
  // C++ division rounds toward zero, so index -1 gives year 0 and remainder -1; the correction
  // turns that into month0 11 of year -1, which is December.
  if (month0 < 0) {
    month0 += 12;
    --year;
  }
  return CalendarDate{std::chrono::year{static_cast<int>(year)},
                      std::chrono::month{static_cast<unsigned>(month0 + 1)}, std::chrono::day{day}};
}

long long month_index(CalendarDate date) {
  return static_cast<long long>(static_cast<int>(date.year())) * 12 +
         (static_cast<unsigned>(date.month()) - 1);
}

}  // namespace

Status check_year_range(std::string_view text) {
  const std::size_t first_dash = text.find('-');
  if (first_dash == std::string_view::npos) return {};
  const std::size_t second_dash = text.find('-', first_dash + 1);
  if (second_dash == std::string_view::npos ||
      text.find('-', second_dash + 1) != std::string_view::npos)
    return {};
  const std::string_view year = text.substr(0, first_dash);
  const std::string_view month = text.substr(first_dash + 1, second_dash - first_dash - 1);
  const std::string_view day = text.substr(second_dash + 1);
  // all_digits accepts an empty piece, so the emptiness tests are what keep "2024--5" from
  // counting as a date.
  const bool shaped = year.size() == 4 && !month.empty() && month.size() <= 2 && !day.empty() &&
                      day.size() <= 2 && all_digits(year) && all_digits(month) && all_digits(day);
  if (!shaped) return {};
  const int value = digits_value(year);
  if (value < 1900 || value > 2100) return core_error("VALIDATION_ERROR", kMessageYearRange);
  return {};
}

std::optional<CalendarDate> parse_iso_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::string_view y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
  const CalendarDate date{std::chrono::year{digits_value(y)},
                          std::chrono::month{static_cast<unsigned>(digits_value(m))},
                          std::chrono::day{static_cast<unsigned>(digits_value(d))}};
  // Digits alone let month 13 or 30 February through; ok() rejects them. The 1900 to 2100 limit is
  // not applied here.
  if (!date.ok()) return std::nullopt;
  return date;
}

bool is_canonical_date(std::string_view text) { return parse_iso_date(text).has_value(); }

std::string format_iso_date(CalendarDate date) {
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

CalendarDate add_months_clamped(CalendarDate date, int months) {
  const CalendarDate first = from_month_index(month_index(date) + months, 1);
  const auto last = std::chrono::year_month_day_last{first.year(),
                                                     std::chrono::month_day_last{first.month()}};
  // Clamping loses the original day: 2024-01-31 plus 2 months is 2024-03-31, but adding 1 month
  // twice gives 2024-03-29.
  const unsigned day = std::min(static_cast<unsigned>(date.day()), static_cast<unsigned>(last.day()));
  return CalendarDate{first.year(), first.month(), std::chrono::day{day}};
}

CalendarDate first_of_month_after(CalendarDate date, int months) {
  return from_month_index(month_index(date) + months, 1);
}

long long days_between(CalendarDate from, CalendarDate to) {
  // Counting through sys_days takes leap days in: 2024-02-28 to 2024-03-01 is 2.
  return (std::chrono::sys_days{to} - std::chrono::sys_days{from}).count();
}

}  // namespace hesto
