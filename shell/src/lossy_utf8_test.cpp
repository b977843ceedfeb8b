#include "lossy_utf8.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

TEST(LossyUtf8, ReplacesEachIllFormedSequence) {
  struct Case {
    std::string in, out;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"عقار", "عقار", true},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
      {"\xE2\x82", "\xEF\xBF\xBD", false},           // truncated sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false}, // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate
      {"\xF0\x9F\x8F\xA0", "\xF0\x9F\x8F\xA0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
  }
}

}  // namespace
}  // namespace hesto
