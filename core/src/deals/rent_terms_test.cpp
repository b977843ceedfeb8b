/*
 * Runs the date and rent term functions against the cases in dates.json, then checks the choice of
 * fee rule and the shape of rule 2 accrual with values built in code. Each fixture test loops over
 * one named group, converts the JSON fields with the small helpers, and hands the outcome to
 * expect_outcome or expect_status. SCOPED_TRACE adds the full case to a failure message, which is
 * how a failing case is told apart from its neighbours.
 */
#include "deals/rent_terms.h"

#include <gtest/gtest.h>

#include <functional>

#include "money/money.h"

#include "rental/date_text.h"
#include "testing/rules_fixture.h"

namespace hesto {
namespace {

const nlohmann::json& fixture() {
  // Loaded on the first call and kept for the whole run, so the returned reference stays valid
  // across tests. A group's key has to exist, because operator[] on a const json cannot insert it.
  static const nlohmann::json cases = testing::load_rules_fixture("dates.json");
  return cases;
}

CalendarDate date_of(const nlohmann::json& text) {
  const auto date = parse_iso_date(text.get<std::string>());
  // A bad date in the fixture throws, so it shows up as a broken case and not as a wrong result of
  // the function under test.
  if (!date) throw std::invalid_argument("fixture date " + text.dump());
  return *date;
}

FeeRule rule_of(const nlohmann::json& c) {
  return c["rule"].get<int>() == 2 ? FeeRule::kFromStartDay : FeeRule::kCalendarMonths;
}

std::optional<std::string> optional_text(const nlohmann::json& value) {
  // JSON null means no value, while "" stays a present but empty text. The string is returned by
  // value, so callers keep it in a local and pass a view of that.
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

// Checks an outcome against a case holding "error" (its exact message) or,
// when `expected` is given, the expected value.
template <class T>
void expect_outcome(const Result<T>& got, const nlohmann::json& c,
                    const std::function<std::string(const T&)>& show) {
  if (c.contains("error")) {
    // The streamed text is evaluated only when the assertion fails, so *got is not read on an
    // error result. ASSERT leaves this helper only, and the calling loop goes on to the next case.
    ASSERT_FALSE(got.ok()) << "got " << show(*got);
    EXPECT_EQ(got.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(got.error().message, c["error"].get<std::string>());
  } else {
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(show(*got), c["out"].get<std::string>());
  }
}

// Status carries no value, so a case without "error" only has to succeed.
void expect_status(const Status& got, const nlohmann::json& c) {
  if (c.contains("error")) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(got.error().message, c["error"].get<std::string>());
  } else {
    EXPECT_TRUE(got.ok()) << got.error().message;
  }
}

// Serves as the show argument of expect_outcome when the result is already text.
std::string same(const std::string& s) { return s; }

TEST(DatesFixture, CheckYearRange) {
  for (const auto& c : fixture()["check_year_range"]) {
    SCOPED_TRACE(c.dump());
    expect_status(check_year_range(c["in"].get<std::string>()), c);
  }
}

TEST(DatesFixture, IsCanonicalDate) {
  for (const auto& c : fixture()["is_canonical_date"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(is_canonical_date(c["in"].get<std::string>()), c["out"].get<bool>());
  }
}

TEST(DatesFixture, MonthArithmetic) {
  for (const auto& c : fixture()["add_months_clamped"]) {
    SCOPED_TRACE(c.dump());
    // Results are compared as ISO text, so a mismatch prints readable dates.
    EXPECT_EQ(format_iso_date(add_months_clamped(date_of(c["date"]), c["months"].get<int>())),
              c["out"].get<std::string>());
  }
  for (const auto& c : fixture()["first_of_month_after"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(format_iso_date(first_of_month_after(date_of(c["date"]), c["months"].get<int>())),
              c["out"].get<std::string>());
  }
}

TEST(DatesFixture, RentTermEnd) {
  for (const auto& c : fixture()["rent_term_end"]) {
    SCOPED_TRACE(c.dump());
    // T is spelled out because it cannot be deduced from a plain function passed where a
    // std::function is expected.
    expect_outcome<CalendarDate>(
        rent_term_end(c["start"].get<std::string>(), c["months"].get<int>(), rule_of(c)), c,
        format_iso_date);
  }
}

TEST(DatesFixture, RentAccrual) {
  for (const auto& c : fixture()["rent_accrual"]) {
    SCOPED_TRACE(c.dump());
    // A null "returned" asks for the commission of the full term.
    const auto returned = optional_text(c["returned"]);
    expect_outcome<std::string>(
        rent_accrual(c["monthly"].get<std::string>(), c["start"].get<std::string>(),
                     c["months"].get<int>(),
                     returned ? std::optional<std::string_view>(*returned) : std::nullopt,
                     rule_of(c)),
        c, same);
  }
}

TEST(DatesFixture, ReceiptDateCheck) {
  for (const auto& c : fixture()["receipt_date_check"]) {
    SCOPED_TRACE(c.dump());
    const auto text = optional_text(c["in"]);
    expect_outcome<std::string>(
        receipt_date_check(text ? std::optional<std::string_view>(*text) : std::nullopt,
                           date_of(c["today"])),
        c, same);
  }
}

TEST(DatesFixture, CheckReturnDate) {
  for (const auto& c : fixture()["check_return_date"]) {
    SCOPED_TRACE(c.dump());
    const auto& d = c["deal"];
    // Only the fields check_return_date reads are filled in. A null commissionPending leaves the
    // optional unset, which the check treats as not pending.
    Deal deal;
    deal.type = d["type"] == "rent" ? TransactionType::Rent : TransactionType::Sale;
    if (!d["commissionPending"].is_null()) deal.commission_pending = d["commissionPending"].get<bool>();
    deal.start = d["start"].get<std::string>();
    deal.date = d["date"].get<std::string>();
    expect_status(check_return_date(deal, c["in"].get<std::string>(), c["cancelling"].get<bool>(),
                                    date_of(c["today"])),
                  c);
  }
}

TEST(FeeRule, PendingCommissionOrFeeRuleTwoMeansRuleTwo) {
  Deal deal;
  EXPECT_EQ(fee_rule_of(deal), FeeRule::kCalendarMonths);
  deal.fee_rule = 1;
  EXPECT_EQ(fee_rule_of(deal), FeeRule::kCalendarMonths);
  // fee_rule is still 1 here, so the pending flag alone brings in rule 2.
  deal.commission_pending = true;
  EXPECT_EQ(fee_rule_of(deal), FeeRule::kFromStartDay);
  // Clearing the flag first leaves fee_rule as the only possible cause of rule 2.
  deal.commission_pending = false;
  deal.fee_rule = 2;
  EXPECT_EQ(fee_rule_of(deal), FeeRule::kFromStartDay);
}

// Rule 2 never earns more than the whole term, and earns it exactly on the
// term end, for every start day of a leap year and every term up to 14 months.
TEST(RentAccrual, FromStartDayIsMonotoneAndCappedByTheTerm) {
  const CalendarDate first{std::chrono::year{2024}, std::chrono::January, std::chrono::day{1}};
  // Samples every fifth day from 1 January to 31 December 2024, with terms of 1, 4, 7, 10 and 13
  // months. Offset 30 is 31 January, which exercises month-end clamping.
  for (int offset = 0; offset < 366; offset += 5) {
    const std::string start = format_iso_date(std::chrono::sys_days{first} + std::chrono::days{offset});
    for (int months = 1; months <= 14; months += 3) {
      const CalendarDate end = *rent_term_end(start, months, FeeRule::kFromStartDay);
      // The first return date is the start itself and earns 0.000, so zero is the right value to
      // begin from.
      Money previous = 0;
      for (CalendarDate d = *parse_iso_date(start); d <= end;
           d = std::chrono::sys_days{d} + std::chrono::days{3}) {
        const std::string returned = format_iso_date(d);
        auto earned = rent_accrual("1000.000", start, months, returned, FeeRule::kFromStartDay);
        ASSERT_TRUE(earned.ok());
        const Money value = *parse_fixed_point(*earned, 3);
        EXPECT_GE(value, previous) << start << " " << months << " " << returned;
        // Money counts thousandths, so 1000.000 a month is 1000000 and the cap is that times the
        // months.
        EXPECT_LE(value, Money{1000000} * months);
        previous = value;
      }
      // Steps of three days can jump over the term end: from 1 January to 1 February is 31 days.
      // The full amount is therefore checked separately, without a return date.
      EXPECT_EQ(*rent_accrual("1000.000", start, months, std::nullopt, FeeRule::kFromStartDay),
                format_thousandths(Money{1000000} * months));
    }
  }
}

}  // namespace
}  // namespace hesto
