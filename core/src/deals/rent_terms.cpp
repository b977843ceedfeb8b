/*
 * Computes where a rent term ends, how much commission it has earned, and whether receipt and
 * return dates are acceptable. rent_accrual takes the term end from rent_term_end, moves it back
 * to an earlier return date, and hands the amount to one of two accrual helpers according to the
 * FeeRule. Both helpers rely on an end that lies after the start and not past the term end, which
 * rent_accrual establishes first.
 */
#include "deals/rent_terms.h"

#include <fmt/format.h>

#include <numeric>

#include "money/money.h"

namespace hesto {

namespace {

CoreError validation(std::string_view message) { return core_error("VALIDATION_ERROR", message); }

// Rule 2: whole months from the start day, then the cut month-interval.
Result<Money> accrue_from_start_day(Money monthly, CalendarDate start, int months,
                                    CalendarDate end) {
  int whole = 0;
  // Each k counts from the start itself, so clamping does not pile up: from 31 January the steps
  // are 28 February, then 31 March.
  for (int k = 1; k <= months && add_months_clamped(start, k) <= end; ++k) whole = k;
  const CalendarDate anchor = add_months_clamped(start, whole);
  if (anchor == end) return round_whole_units(monthly * whole);
  const long long interval = days_between(anchor, add_months_clamped(start, whole + 1));
  const long long elapsed = days_between(anchor, end);
  // One division covers whole and part months, so rounding happens once. Start 2025-01-31, end
  // 2025-03-15: whole is 1, the anchor is 2025-02-28, the interval to 2025-03-31 is 31 days and 15
  // have elapsed, giving monthly * 46 / 31.
  return div_round_whole(monthly * (elapsed + static_cast<__int128>(whole) * interval), interval);
}

// Rule 1: an exact sum of calendar-month fractions, rounded to thousandths.
Result<Money> accrue_calendar_months(Money monthly, CalendarDate start, CalendarDate end) {
  long long numerator = 0;
  long long denominator = 1;
  CalendarDate d = start;
  while (d < end) {
    const CalendarDate month_start = first_of_month_after(d, 0);
    const CalendarDate next_month = first_of_month_after(d, 1);
    const long long days_in_month = days_between(month_start, next_month);
    const CalendarDate stop = std::min(next_month, end);
    const long long days = days_between(d, stop);
    // Adds days / days_in_month to the running fraction. From 2025-01-10 to 2025-02-15 it goes
    // from 22/31 to 1050/868, which reduces to 75/62.
    numerator = numerator * days_in_month + days * denominator;
    denominator *= days_in_month;
    // Reducing at each step keeps the denominator a divisor of 377580, the least common multiple
    // of 28, 29, 30 and 31. Unreduced, it would outgrow 64 bits after 13 months.
    const long long g = std::gcd(numerator, denominator);
    numerator /= g;
    denominator /= g;
    d = stop;
  }
  return div_round_half_up(monthly * numerator, denominator);
}

}  // namespace

FeeRule fee_rule_of(const Deal& deal) {
  return deal.fee_rule == 2 || deal.commission_pending.value_or(false) ? FeeRule::kFromStartDay
                                                                        : FeeRule::kCalendarMonths;
}

Result<CalendarDate> rent_term_end(std::string_view start, int months, FeeRule rule) {
  const auto start_date = parse_iso_date(start);
  if (months < 1 || months > 120 || !start_date) return validation(kMessageRentTerm);
  // One month from 2025-01-31 ends on 2025-02-28 under rule 2 but on 2025-02-01 under rule 1.
  return rule == FeeRule::kFromStartDay ? add_months_clamped(*start_date, months)
                                        : first_of_month_after(*start_date, months);
}

Result<std::string> rent_accrual(std::string_view monthly, std::string_view start, int months,
                                 std::optional<std::string_view> returned, FeeRule rule) {
  HESTO_TRY_ASSIGN(CalendarDate end, rent_term_end(start, months, rule));
  if (returned) {
    const auto returned_date = parse_iso_date(*returned);
    if (!returned_date) return validation(kMessageReturnDateInvalid);
    // A return after the term end changes nothing; the term is only ever shortened.
    end = std::min(end, *returned_date);
  }
  // The dereference relies on rent_term_end having already parsed the same text.
  const CalendarDate start_date = *parse_iso_date(start);
  if (end <= start_date) return format_thousandths(0);
  HESTO_TRY_ASSIGN(const Money amount, parse_fixed_point(monthly, 3));
  HESTO_TRY_ASSIGN(const Money earned, rule == FeeRule::kFromStartDay
                                           ? accrue_from_start_day(amount, start_date, months, end)
                                           : accrue_calendar_months(amount, start_date, end));
  return format_thousandths(earned);
}

Result<std::string> receipt_date_check(std::optional<std::string_view> text, CalendarDate today) {
  std::string normalized = text ? normalize_number_text(*text) : std::string();
  if (normalized.empty()) return format_iso_date(today);
  HESTO_TRY(check_year_range(normalized));
  const auto date = parse_iso_date(normalized);
  if (!date) return validation(kMessageReceiptDateForm);
  if (*date > today) return validation(kMessageReceiptDateFuture);
  // The limit day itself is accepted. For today 2024-02-29 it is 2023-02-28.
  const CalendarDate limit = add_months_clamped(today, -12);
  if (*date < limit)
    return core_error_owned(
        "VALIDATION_ERROR",
        fmt::format("تاريخ القبض أقدم من سنة (قبل {}). راجع التاريخ.", format_iso_date(limit)));
  return normalized;
}

Status check_return_date(const Deal& deal, std::string_view text, bool cancelling,
                         CalendarDate today) {
  HESTO_TRY(check_year_range(text));
  const auto date = parse_iso_date(text);
  if (!date || *date > today) return validation(kMessageReturnDateForm);
  const bool from_term_start = deal.type == TransactionType::Rent &&
                               !deal.commission_pending.value_or(false) && !cancelling &&
                               !deal.start.empty();
  const std::string& earliest = from_term_start ? deal.start : deal.date;
  // Comparing text gives calendar order because ISO dates put the year first, then month and day.
  if (text < std::string_view(earliest))
    return core_error_owned(
        "VALIDATION_ERROR",
        fmt::format("تاريخ الإعادة لا يسبق {}. راجع تاريخ الصفقة أو بداية الإيجار.", earliest));
  return {};
}

}  // namespace hesto
