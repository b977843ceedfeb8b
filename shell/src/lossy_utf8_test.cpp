#include "lossy_utf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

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
      {"\xD8\xB9x", R"(\u0639x)"},                           // the first byte already escaped
      {"x\xF0\x9F\x8F", R"(x\ufffd)"},                      // cut short at the very end
      {"\xF0\x9F\x8F\xA0\xF0\x9F\x8F\xA0", R"(\ud83c\udfe0\ud83c\udfe0)"},  // three times the size
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_json(c.in), c.out) << c.in;
}

// The ASCII run at the front is skipped several bytes at a time: the first
// character to escape is found wherever it stands, and an all-ASCII text of
// any length comes back as it is.
TEST(AsciiJson, FindsTheFirstCharacterToEscapeAtAnyOffset) {
  for (std::size_t offset = 0; offset <= 24; ++offset) {
    const std::string front(offset, 'a');
    EXPECT_EQ(ascii_json(front + "\xD8\xB9" + "b"), front + R"(\u0639b)") << offset;
    EXPECT_EQ(ascii_json(front + "\xFF"), front + R"(\ufffd)") << offset;
    EXPECT_EQ(ascii_json(front), front) << offset;
  }
}

TEST(AsciiJson, ReadsAsTheSameValue) {
  const std::string text =
      R"({"rows":[["8645","المنصور",null,["شارع ١٤","🏠"]],["x","زيونة\n",3]],"note":"ﷺ مكتب","n":1.5})";
  const std::string ascii = ascii_json(text);
  for (const char c : ascii) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_EQ(nlohmann::json::parse(ascii), nlohmann::json::parse(text));
}

// The text is escaped inside its own buffer: with room to spare or none, and
// with every kind of sequence next to every other, it must read as the value
// that the browser's decoder makes of the UTF-8 bytes.
TEST(AsciiJson, EscapesInPlaceWhateverTheRoomAndTheMix) {
  const std::string pieces[] = {"a", "7", " ", "\xD8\xB9", "\xD9\x82", "\xE2\x82\xAC", "\xF0\x9F\x8F\xA0",
                                "\xFF", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF0\x9F"};
  std::mt19937 random(20261215);
  for (int round = 0; round < 400; ++round) {
    std::string body;
    const int count = static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) body += pieces[random() % std::size(pieces)];
    const std::string text = "[\"" + body + "\"]";
    std::string roomy;
    roomy.reserve(text.size() * 4);
    roomy = text;
    for (std::string input : {text, roomy}) {
      const std::string ascii = ascii_json(std::move(input));
      for (const char c : ascii) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << text;
      ASSERT_EQ(nlohmann::json::parse(ascii), nlohmann::json::parse(lossy_utf8(text))) << text;
    }
  }
}

}  // namespace
}  // namespace hesto
