#include "lossy_utf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

TEST(AsciiJson, EscapesEveryOtherCharacterAndReplacesIllFormedSequences) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"a":[1,null,"x\"y"]})", R"({"a":[1,null,"x\"y"]})"},  // ASCII, escapes included, as it was
      {R"(["عقار"])", R"(["\u0639\u0642\u0627\u0631"])"},
      {"[\"\xC2\xA0\xE2\x82\xAC\"]", R"(["\u00a0\u20ac"])"},  // two- and three-byte forms
      {"[\"\xF0\x9F\x8F\xA0\"]", R"(["\ud83c\udfe0"])"},      // above U+FFFF: a surrogate pair
      {"[\"a\xFF" "b\"]", R"(["a\ufffdb"])"},
      {"[\"\xE2\x82\"]", R"(["\ufffd"])"},                    // truncated: one replacement
      {"[\"\xED\xA0\x80\"]", R"(["\ufffd\ufffd\ufffd"])"},  // an encoded surrogate
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_json(c.in), c.out) << c.in;
}

TEST(AsciiJson, ReadsAsTheSameValue) {
  const std::string text =
      R"({"rows":[["8645","المنصور",null,["شارع ١٤","🏠"]],["x","زيونة\n",3]],"note":"ﷺ مكتب","n":1.5})";
  const std::string ascii = ascii_json(text);
  for (const char c : ascii) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_EQ(nlohmann::json::parse(ascii), nlohmann::json::parse(text));
}

}  // namespace
}  // namespace hesto
