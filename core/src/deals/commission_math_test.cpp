// The commission arithmetic on the worked cases of the office's rules.
#include "deals/commission_math.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

// One call of compute_commission and the exact texts it must return. `name` appears in failure
// messages, and `value` is a rate or an amount depending on `rate_mode`.
struct CommissionCase {
  const char* name;
  bool rate_mode;
  const char* value;
  const char* base;
  int period_months;
  bool rent;
  FeeRule rule;
  const char* monthly;
  const char* rate;
};

constexpr FeeRule kRule1 = FeeRule::kCalendarMonths;
constexpr FeeRule kRule2 = FeeRule::kFromStartDay;

const CommissionCase kCases[] = {
    {"sale rate rule 2", true, "2.5", "150000000.000", 1, false, kRule2, "3750000.000", "2.5"},
    {"sale amount implies rate", false, "3,750,000", "150000000.000", 1, false, kRule2, "3750000.000", "2.5"},
    {"amount rounds to whole units under rule 2", false, "2,750.5", "100000.000", 1, false, kRule2, "2751.000",
     "2.751"},
    {"amount kept under rule 1", false, "2,750.5", "100000.000", 1, false, kRule1, "2750.500", "2.7505"},
    {"rent quarterly rate 10 is per month without whole units", true, "10", "1200000.000", 3, true, kRule2,
     "40000.000", "10"},
    {"rent rate rounds half up to thousandths", true, "1", "1000.000", 3, true, kRule2, "3.333", "1"},
    {"sale rate rounds half up to whole units", true, "1", "1550.000", 1, false, kRule2, "16.000", "1"},
    {"sale rate rule 1 keeps thousandths", true, "1", "1550.000", 1, false, kRule1, "15.500", "1"},
    {"rate typed in Arabic-Indic digits is stored canonical", true, "٢٫٥٠", "1000.000", 1, false, kRule2, "25.000",
     "2.5"},
    {"rate with leading zeros is stored canonical", true, "002.500000", "1000.000", 1, false, kRule1, "25.000",
     "2.5"},
    {"zero base gives rate 0", false, "500", "0.000", 1, false, kRule1, "500.000", "0"},
    {"tiny implied rate", false, "0.001", "100000.000", 1, false, kRule1, "0.001", "0.000001"},
    {"rent amount times the period against the rent", false, "100000", "1200000.000", 12, true, kRule2,
     "100000.000", "100"},
    {"full rate", true, "100", "999999999999999.999", 1, false, kRule1, "999999999999999.999", "100"},
    {"whole-unit rounding stays within the money limit", false, "999999999999999.999", "1.000", 1, false, kRule2,
     "999999999999999.000", "99999999999999900"},
};

TEST(ComputeCommission, WorkedCases) {
  for (const CommissionCase& c : kCases) {
    auto figures = compute_commission(c.rate_mode, c.value, c.base, c.period_months, c.rent, c.rule);
    // A failed result has no figures to read, so the test stops here and names the case.
    ASSERT_TRUE(figures.ok()) << c.name << ": " << figures.error().message;
    EXPECT_EQ(figures.value().monthly, c.monthly) << c.name;
    EXPECT_EQ(figures.value().rate, c.rate) << c.name;
  }
}

// The number of places in the message follows the mode: six for a rate, three for an amount.
// "2.5678" has four places, so it fails as an amount though a rate may have that many.
TEST(ComputeCommission, UnreadableTextsFailWithTheReaderMessage) {
  auto bad_rate = compute_commission(true, "2.5%", "1000", 1, false, kRule2);
  ASSERT_FALSE(bad_rate.ok());
  EXPECT_EQ(bad_rate.error().message, decimals_message(6));
  auto bad_amount = compute_commission(false, "2.5678", "1000", 1, false, kRule2);
  ASSERT_FALSE(bad_amount.ok());
  EXPECT_EQ(bad_amount.error().message, decimals_message(3));
}

// Covers a fraction that loses its zeros, one that keeps its leading zeros, none at all, and one
// with six significant digits.
TEST(FormatRate, Forms) {
  EXPECT_EQ(format_rate_millionths(2500000), "2.5");
  EXPECT_EQ(format_rate_millionths(3000000), "3");
  EXPECT_EQ(format_rate_millionths(1), "0.000001");
  EXPECT_EQ(format_rate_millionths(0), "0");
  EXPECT_EQ(format_rate_millionths(100000000), "100");
  EXPECT_EQ(format_rate_millionths(123456789), "123.456789");
}

TEST(CommissionAbovePrice, OnlyAmountModeAgainstThePrice) {
  // Rate mode answers false before either text is read, however large the commission.
  EXPECT_FALSE(is_commission_above_price(true, "999999.000", "1.000", 1));
  EXPECT_FALSE(is_commission_above_price(false, "1000.000", "1000.000", 1));
  // One thousandth above the price is enough; the equal amount one line earlier is not.
  EXPECT_TRUE(is_commission_above_price(false, "1000.001", "1000.000", 1));
  // A zero base gives no price to compare with, so the answer is false although 5 is more than 0.
  EXPECT_FALSE(is_commission_above_price(false, "5.000", "0.000", 1));
  // Rent: the monthly commission times the months of one payment period.
  EXPECT_FALSE(is_commission_above_price(false, "400.000", "1200.000", 3));
  // 400.001 x 3 = 1200.003, just above 1200.000, whereas 400.000 x 3 equals the price and passes.
  EXPECT_TRUE(is_commission_above_price(false, "400.001", "1200.000", 3));
}

TEST(PaymentPeriod, RentByPeriodOtherwiseOne) {
  EXPECT_EQ(payment_period_months(TransactionType::Rent, RentPaymentPeriod::Quarterly), 3);
  EXPECT_EQ(payment_period_months(TransactionType::Rent, RentPaymentPeriod::Yearly), 12);
  // The period of a deal that is not rent is ignored; using the 12 here would divide a sale's
  // commission by twelve.
  EXPECT_EQ(payment_period_months(TransactionType::Sale, RentPaymentPeriod::Yearly), 1);
  EXPECT_EQ(payment_period_months(TransactionType::Mortgage, RentPaymentPeriod::HalfYearly), 1);
}

}  // namespace
}  // namespace hesto
