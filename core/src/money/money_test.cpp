#include "money/money.h"

#include <gtest/gtest.h>

#include "testing/rules_fixture.h"

namespace hesto {
namespace {

using testing::int128_from_text;
using testing::load_rules_fixture;

const nlohmann::json& fixture() {
  static const nlohmann::json cases = load_rules_fixture("money.json");
  return cases;
}

// Checks a Result<Money> against a fixture case holding "value" or "error".
void expect_outcome(const Result<Money>& got, const nlohmann::json& c) {
  if (c.contains("error")) {
    ASSERT_FALSE(got.ok()) << "value " << format_int128(*got);
    EXPECT_EQ(got.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(got.error().message, c["error"].get<std::string>());
  } else {
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(format_int128(*got), c["value"].get<std::string>());
  }
}

TEST(MoneyFixture, NormalizeNumberText) {
  for (const auto& c : fixture()["normalize_number_text"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(normalize_number_text(c["in"].get<std::string>()), c["out"].get<std::string>());
  }
}

TEST(MoneyFixture, ParseFixedPoint) {
  for (const auto& c : fixture()["parse_fixed_point"]) {
    SCOPED_TRACE(c.dump());
    expect_outcome(parse_fixed_point(c["in"].get<std::string>(), c["places"].get<int>()), c);
  }
}

TEST(MoneyFixture, ParseMoneyText) {
  for (const auto& c : fixture()["parse_money_text"]) {
    SCOPED_TRACE(c.dump());
    expect_outcome(parse_money_text(c["in"].get<std::string>()), c);
  }
}

TEST(MoneyFixture, FormatThousandthsAndInt128) {
  for (const auto& c : fixture()["format_thousandths"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(format_thousandths(int128_from_text(c["in"])), c["out"].get<std::string>());
  }
  for (const auto& c : fixture()["format_int128"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(format_int128(int128_from_text(c["in"])), c["out"].get<std::string>());
  }
}

TEST(MoneyFixture, Rounding) {
  for (const auto& c : fixture()["div_round_whole"]) {
    SCOPED_TRACE(c.dump());
    expect_outcome(div_round_whole(int128_from_text(c["n"]), int128_from_text(c["d"])), c);
  }
  for (const auto& c : fixture()["div_round_half_up"]) {
    SCOPED_TRACE(c.dump());
    expect_outcome(div_round_half_up(int128_from_text(c["n"]), int128_from_text(c["d"])), c);
  }
  for (const auto& c : fixture()["round_whole_units"]) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(format_int128(round_whole_units(int128_from_text(c["in"]))), c["out"].get<std::string>());
  }
}

// Every value the reader yields prints back to a text it reads again to the
// same value, over the whole range and across the grouping forms.
TEST(Money, FormatAndParseRoundTrip) {
  const Money samples[] = {0, 1, 999, 1000, 1001, 1500000, 123456789012345678, kMaxMoney};
  for (Money v : samples) {
    const std::string text = format_thousandths(v);
    auto back = parse_fixed_point(text, 3);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(*back, v) << text;
  }
}

// The half-up product rule and div_round_whole by 1 are one rule for every
// sign and at both ends of the range.
TEST(Money, RoundWholeUnitsEqualsDivRoundWholeByOne) {
  for (Money x = -3000; x <= 3000; x += 7) EXPECT_EQ(round_whole_units(x), *div_round_whole(x, 1));
  for (Money x = kMaxMoney - 2000; x <= kMaxMoney; ++x)
    EXPECT_EQ(round_whole_units(x), *div_round_whole(x, 1));
}

TEST(Money, DecimalsMessageNamesThePlaces) {
  EXPECT_EQ(decimals_message(3), "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.");
  EXPECT_EQ(decimals_message(6), "أدخل رقماً موجباً بدقة حتى 6 منازل عشرية.");
}

// Invalid UTF-8 never makes the reader loop or read past the text.
TEST(Money, InvalidUtf8IsRefusedNotMisread) {
  for (std::string text : {std::string("1\xff"), std::string("\xd9"), std::string("12\xe2\x80")}) {
    auto r = parse_fixed_point(text, 3);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, decimals_message(3));
  }
}

}  // namespace
}  // namespace hesto
