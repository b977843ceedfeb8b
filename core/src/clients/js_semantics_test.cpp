/*
 * Pins the number conversions and the index-key test to ECMAScript results, mostly at the edges
 * where C++ conversions differ.
 */
#include "clients/js_semantics.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace hesto {
namespace {

// The last case starts with a byte order mark, which counts as white space and is trimmed. The
// comparison treats 0 and -0 as equal, so the sign of a zero is not tested here.
TEST(JsNumberFromText, ReadsAsTheScriptEngineDoes) {
  struct Case {
    const char* text;
    double want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"", 0},        {"  ", 0},       {"5", 5},          {" 5 ", 5},        {"+5", 5},
      {"-5", -5},     {"5.", 5},       {".5", 0.5},       {"2.5e3", 2500},   {"1E-2", 0.01},
      {"0x5", 5},     {"0X1f", 31},    {"0o17", 15},      {"0b101", 5},      {"Infinity", inf},
      {"-Infinity", -inf}, {"1e400", inf}, {"1e-400", 0}, {"007", 7},      {"\xEF\xBB\xBF" "3", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(js_number_from_text(c.text), c.want) << c.text;
  // These break the grammar in one place each: trailing text, a prefix without digits or behind a
  // sign, a digit outside the base or outside ASCII, an unfinished exponent, a doubled sign.
  for (const char* text : {"5 years", "0x", "-0x5", "0xg", ".", "e5", "1e", "infinity", "1,5", "٥", "+-1"}) {
    // NaN is not equal even to itself, so it cannot stand in the table above.
    EXPECT_TRUE(std::isnan(js_number_from_text(text))) << text;
  }
}

TEST(JsNumberText, WritesAsNumberToString) {
  struct Case {
    double value;
    const char* want;
  };
  // The pairs 1e20 and 1e21, and 0.000001 and 1e-7, lie on either side of the changes to exponent
  // form.
  const Case cases[] = {
      {5, "5"},          {2.5, "2.5"},         {-0.0, "0"},          {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},   {1e20, "100000000000000000000"},            {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},                   {1e-7, "1e-7"},       {-123.456, "-123.456"},
      {123456789012345680000.0, "123456789012345680000"},            {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},         {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) EXPECT_EQ(js_number_text(c.value), c.want) << c.want;
}

TEST(ArrayIndexKey, CanonicalIndicesOnly) {
  for (const char* key : {"0", "2", "10", "4294967294"}) EXPECT_TRUE(parse_array_index_key(key)) << key;
  // 4294967295 fails by value, 99999999999 already by its eleven digits, and "02" by its leading
  // zero.
  for (const char* key : {"", "02", "4294967295", "99999999999", "-1", "1a", " 1"})
    EXPECT_FALSE(parse_array_index_key(key)) << key;
}

}  // namespace
}  // namespace hesto
