/*
 * Computes the commission per month and its rate from form texts. Both modes parse to scaled
 * integers, calculate without floating point and return canonical text, so callers can store the
 * result as it is. The price check parses its texts again and answers false where they are
 * unreadable.
 */
#include "deals/commission_math.h"

#include <fmt/format.h>

namespace hesto {

int payment_period_months(TransactionType type, RentPaymentPeriod period) {
  return type == TransactionType::Rent ? rent_period_months(period) : 1;
}

std::string format_rate_millionths(Money value) {
  std::string whole = format_int128(value / 1000000);
  auto fraction = static_cast<long long>(value % 1000000);
  if (fraction == 0) return whole;
  // Padding keeps the places: 1050000 gives "050000" and then "1.05"; unpadded it would read
  // "1.5".
  std::string digits = fmt::format("{:06d}", fraction);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return whole + "." + digits;
}

Result<CommissionFigures> compute_commission(bool rate_mode, std::string_view value, std::string_view base,
                                             int period_months, bool rent, FeeRule rule) {
  const bool whole_units = rule == FeeRule::kFromStartDay && !rent;
  HESTO_TRY_ASSIGN(const Money v, parse_fixed_point(value, rate_mode ? 6 : 3));
  HESTO_TRY_ASSIGN(const Money b, parse_fixed_point(base, 3));
  const Money p = period_months;
  Money monthly = 0;
  if (rate_mode) {
    // Base 1,200,000.000 at 10 % over 3 months: 1,200,000,000 x 10,000,000 / 300,000,000 =
    // 40,000,000 thousandths, or 40000.000.
    const Money numerator = b * v;
    const Money divisor = kFullRate * p;
    if (whole_units) {
      HESTO_TRY_ASSIGN(monthly, div_round_whole(numerator, divisor));
    } else {
      HESTO_TRY_ASSIGN(monthly, div_round_half_up(numerator, divisor));
    }
    return CommissionFigures{format_thousandths(monthly), format_rate_millionths(v)};
  }
  monthly = whole_units ? round_whole_units(v) : v;
  std::string rate;
  if (b == 0) {
    rate = "0";
  } else if (b < 0) {
    return core_error("VALIDATION_ERROR", kMessageBadBasis);
  } else {
    // Adding half the divisor turns the truncating division into half-up rounding; the branches
    // above keep the divisor positive.
    rate = format_rate_millionths((monthly * p * kFullRate + b / 2) / b);
  }
  return CommissionFigures{format_thousandths(monthly), std::move(rate)};
}

bool is_commission_above_price(bool rate_mode, std::string_view commission, std::string_view base,
                               int period_months) {
  if (rate_mode) return false;
  auto b = parse_fixed_point(base, 3);
  auto c = parse_fixed_point(commission, 3);
  if (!b.ok() || !c.ok() || b.value() <= 0) return false;
  // Multiplying instead of dividing the price by the period avoids rounding at the limit.
  return c.value() * period_months > b.value();
}

}  // namespace hesto
