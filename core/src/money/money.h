// Exact money and rate values, the lenient reader of number text that office
// clerks type, the writers of money and integer text, and the three rounding
// rules shared by the deal operations and the finance page.
//
// A `Money` counts thousandths of the currency unit (1 dinar = 1000); the
// same integer type read with six places holds a percentage rate in
// millionths of a percent (100 % = 100000000). Nothing here uses floating
// point. The front end holds twins of these rules (ui/src/rules/money.ts),
// and both are driven by testdata/rules/money.json.
//
// Messages are fixed Arabic sentences (kMessage... below); every failure is a
// VALIDATION_ERROR and nothing here logs.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hesto {

// Signed 128-bit count of thousandths (or millionths of a percent for rates).
// Negative values arise only from subtraction, never from the reader.
using Money = __int128;

// The largest value the reader yields, for any number of places (10^18 - 1
// in the scaled unit; for money 999,999,999,999,999.999).
inline constexpr Money kMaxMoney = static_cast<Money>(999999999999999999LL);

inline constexpr std::string_view kMessageTooLarge = "المبلغ أكبر من الحد المدعوم.";
inline constexpr std::string_view kMessageBadBasis = "أساس الحساب غير صالح.";

// "أدخل رقماً موجباً بدقة حتى {} منازل عشرية." with the number of places.
std::string decimals_message(int places);

// The cleaned form of typed number text; never fails. Arabic-Indic and
// Extended Arabic-Indic digits become ASCII; U+061C, U+200E, U+200F and
// U+FEFF are dropped; page whitespace is trimmed; inner whitespace runs,
// U+060C and U+066C become ","; U+066B becomes "."; then a valid thousands
// grouping of the integer part is removed, or a lone "," followed by 1 to 3
// digits is read as the decimal point when no whitespace or U+066C grouping
// mark was typed. A text it cannot make sense of comes back rewritten but
// otherwise unchanged, for the parser to refuse.
std::string normalize_number_text(std::string_view text);

// Reads a non-negative decimal with up to `places` decimals as an integer
// scaled by 10^places, after `normalize_number_text`. Fails with
// `decimals_message(places)` for any other form (empty text, a sign, a
// letter, a leading or trailing ".", too many decimals) and with
// kMessageTooLarge for a value of 10^18 or more. Zero is accepted.
// Requires: 1 <= places <= 18.
Result<Money> parse_fixed_point(std::string_view text, int places);

// The lenient money reader of client matching: a text beginning with "!" is
// an error-marked value from the page's amount field and fails with the rest
// of the text as its message, unread; any other text is
// `parse_fixed_point(text, 3)`. Only the message of the error is meant for
// the caller (its code is VALIDATION_ERROR).
Result<Money> parse_money_text(std::string_view text);

// Money text: optional "-", the whole part without grouping or leading zeros,
// ".", exactly three decimals ("0.000", "1500000.000", "-2.500").
std::string format_thousandths(Money value);

// Integer text: optional "-" and the plain decimal digits.
std::string format_int128(__int128 value);

// Half up to thousandths: (n + floor(d / 2)) / d, truncating toward zero.
// Fails with kMessageBadBasis when d <= 0.
// Requires: |n| + d / 2 fits in 127 bits.
Result<Money> div_round_half_up(__int128 numerator, __int128 denominator);

// Half up to whole currency units of the quotient numerator / divisor, which
// is an amount in thousandths: q = (n + d*500) / (d*1000) truncating toward
// zero, r = q*1000; a result above kMaxMoney is taken one unit less
// (r - 1000). Fails with kMessageBadBasis when d <= 0.
// Requires: |n| + d*500 and d*1000 fit in 127 bits.
Result<Money> div_round_whole(__int128 numerator, __int128 divisor);

// Half up of an amount already in thousandths to whole units, with the same
// one-unit-less rule above kMaxMoney; equals div_round_whole(x, 1).
Money round_whole_units(Money x);

}  // namespace hesto
