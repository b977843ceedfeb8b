// The term of a rent commission, the commission a rent deal has earned when
// it ends early, and the checks of the receipt and return dates.
//
// Amounts are money text (format_thousandths) read with parse_fixed_point;
// all arithmetic is exact on 128-bit integers. Every failure is a
// VALIDATION_ERROR with one of the fixed messages below; when a text has
// several faults the year message comes first, then the form message, then
// the range messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rental/date_text.h"
#include "deals/deal_record.h"
#include "base/result.h"

namespace hesto {

// Which accrual rule governs a deal's rent term: rule 2 for a deal whose
// `feeRule` is 2 or whose commission is still pending, rule 1 for every other
// deal (those stored before the fee rule existed). See fee_rule_of.
enum class FeeRule {
  // Calendar months: the month of the start counts as the first month, the
  // term ends on the first of a month, and part months are exact fractions
  // of their calendar month, rounded half up to thousandths.
  kCalendarMonths = 1,
  // Whole months from the start day, then the days of the month-interval
  // that was cut short, rounded half up to whole currency units.
  kFromStartDay = 2,
};

// The rule of a stored deal, as the commission, receipt and finance code
// pass it to the functions below.
FeeRule fee_rule_of(const Deal& deal);

inline constexpr std::string_view kMessageRentTerm = "حدد تاريخاً صحيحاً ومدة بين شهر و120 شهراً.";
inline constexpr std::string_view kMessageReturnDateInvalid = "تاريخ الإعادة غير صالح.";
inline constexpr std::string_view kMessageReceiptDateForm =
    "اكتب تاريخ القبض صحيحاً بالشكل يوم/شهر/سنة.";
inline constexpr std::string_view kMessageReceiptDateFuture = "تاريخ القبض لا يكون في المستقبل.";
inline constexpr std::string_view kMessageReturnDateForm =
    "اكتب تاريخ إعادة صحيحاً لا يكون في المستقبل.";

// The first day after the term (exclusive end) of a term of `months` months
// from `start`: rule 2 the same day `months` months later (clamped), rule 1
// the first of the month `months` months after the start's month. Fails with
// kMessageRentTerm when months is outside 1..120 or start is not a date text.
Result<CalendarDate> rent_term_end(std::string_view start, int months, FeeRule rule);

// The commission earned, as money text, by a monthly commission `monthly`
// over the term from `start` for `months` months, cut at `returned` when the
// property came back earlier. A returned date that is not a date text fails
// with kMessageReturnDateInvalid; a term that ends on or before its start
// earns "0.000" without reading `monthly`; an unreadable `monthly` fails with
// the error of parse_fixed_point.
Result<std::string> rent_accrual(std::string_view monthly, std::string_view start, int months,
                                 std::optional<std::string_view> returned, FeeRule rule);

// The date to store on a receipt: today when no text or a text empty after
// normalize_number_text is given; otherwise the normalised text (Arabic-Indic
// digits stored as ASCII) when it is a date text no later than today and no
// earlier than today minus 12 months (day clamped). Fails with the year,
// form, future or "older than a year" message, in that order.
Result<std::string> receipt_date_check(std::optional<std::string_view> text, CalendarDate today);

// Checks the date a property comes back on (the text is not normalised):
// a date text no later than today, and no earlier than the earliest allowed
// date. That is the deal's `start` (the start of its rent commission term)
// for a rent deal whose commission is set, when the deal is not being
// cancelled; in every other case, and for a rent deal stored without a
// start, the closing `date`. Fails with the year, form or range message.
Status check_return_date(const Deal& deal, std::string_view text, bool cancelling,
                         CalendarDate today);

}  // namespace hesto
