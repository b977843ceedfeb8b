// The arithmetic of the office commission: the commission per month and the
// rate it stands for, and the warning flag for a commission larger than the
// price it is taken on.
//
// Values arrive as the texts of the commission form and the deal; money is
// read with three places (thousandths), rates with six (millionths of a
// percent, 100 % = 100000000). Everything is exact 128-bit integer
// arithmetic. Nothing here reads or writes the store.
#pragma once

#include <string>
#include <string_view>

#include "money/money.h"
#include "deals/rent_terms.h"
#include "store/property_record.h"
#include "base/result.h"

namespace hesto {

// 100 % in millionths of a percent.
inline constexpr Money kFullRate = 100000000;

// The months of one payment period P of a deal: for a rent deal 1, 3, 6 or
// 12 by its period; 1 for every other type.
int payment_period_months(TransactionType type, RentPaymentPeriod period);

// A rate in millionths of a percent as rate text: the whole part, then, when
// the six-digit fraction is not zero, "." and that fraction without trailing
// zeros (2500000 -> "2.5", 3000000 -> "3", 1 -> "0.000001").
// Requires: value >= 0.
std::string format_rate_millionths(Money value);

// The commission per month (the whole commission for a deal that is not
// rent) and its rate, both as text.
struct CommissionFigures {
  std::string monthly;  // money text
  std::string rate;     // rate text (format_rate_millionths)
};

// Rate mode: `value` is a rate (6 places) of the base `base` (3 places);
// monthly = base x rate / (100 % x P), rounded half up to whole units under
// rule 2 for a deal that is not rent, half up to thousandths otherwise.
// Amount mode: `value` is the amount (3 places), rounded half up to whole
// units under rule 2 for a deal that is not rent, kept otherwise; the rate is
// the implied one, half up to millionths ("0" for a zero base).
// The rate text is the canonical text of the rate in both modes, so a rate
// typed with Arabic-Indic digits or extra zeros is stored in one form.
// Fails with the reading errors of the texts (value first, then base).
Result<CommissionFigures> compute_commission(bool rate_mode, std::string_view value, std::string_view base,
                                             int period_months, bool rent, FeeRule rule);

// Whether an amount-mode commission exceeds the price: commission x P above
// the base. False in rate mode, for a base of zero, and for texts that do not
// read as money.
bool is_commission_above_price(bool rate_mode, std::string_view commission, std::string_view base,
                               int period_months);

}  // namespace hesto
