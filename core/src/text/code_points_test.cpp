#include "text/code_points.h"

#include <gtest/gtest.h>

#include <vector>

namespace hesto::text {
namespace {

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < s.size();) out.push_back(next_code_point(s, pos));
  return out;
}

TEST(CodePoints, AsciiPrefixEndsAtTheFirstByteAbove7F) {
  // Around the eight-byte steps: the first high byte in a word, at its last
  // byte, just past a whole word, and in the tail shorter than a word.
  const std::string ascii(20, 'a');
  EXPECT_EQ(ascii_prefix_length(""), 0u);
  EXPECT_EQ(ascii_prefix_length(ascii), ascii.size());
  for (std::size_t at : {0u, 3u, 7u, 8u, 15u, 16u, 17u, 19u}) {
    std::string s = ascii;
    s[at] = '\x80';
    if (at + 1 < s.size()) s[at + 1] = '\xFF';  // a later high byte changes nothing
    EXPECT_EQ(ascii_prefix_length(s), at) << at;
    EXPECT_EQ(ascii_prefix_length(std::string_view(s).substr(0, at)), at) << at;
  }
  EXPECT_EQ(ascii_prefix_length("\xD8\xA7" "abcdefghij"), 0u);
}

TEST(CodePoints, DecodesValidAndReplacesEachBadByte) {
  struct Case {
    std::string bytes;
    std::vector<char32_t> points;
  } cases[] = {
      {"a\xD8\xA7\xE2\x80\x8F\xF0\x9F\x8F\xA0", {U'a', 0x0627, 0x200F, 0x1F3E0}},
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},              // overlong "/"
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // a surrogate
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
      {"\xE2\x80", {0xFFFD, 0xFFFD}},              // truncated at the end
      {"\xD8" "a", {0xFFFD, U'a'}},                // a lead byte without its tail
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.points) << c.bytes;
}

TEST(CodePoints, EncodesEveryLength) {
  for (char32_t c : {U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    std::string s;
    append_utf8(s, c);
    EXPECT_EQ(decode(s), std::vector<char32_t>{c});
  }
}

TEST(CodePoints, TrimSetsDifferOnNextLineAndByteOrderMark) {
  EXPECT_EQ(trim_page_whitespace_view("\xEF\xBB\xBF x \xC2\x85"), "x \xC2\x85");
  EXPECT_EQ(trim_unicode_whitespace_view("\xEF\xBB\xBF x \xC2\x85"), "\xEF\xBB\xBF x");
  EXPECT_EQ(trim_page_whitespace_view(" \t "), "");
}

TEST(CodePoints, CountsCharactersAndFoldsArabicDigits) {
  EXPECT_EQ(code_point_count("رمز"), 3u);  // 6 bytes
  EXPECT_EQ(code_point_count("a\xF0\x9F\x8F\xA0" "b"), 3u);
  EXPECT_EQ(code_point_count("\xFF\xFE"), 2u);
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(fold_arabic_digits("٠١٢٣٤٥٦٧٨٩ ۰۱۲۳۴۵۶۷۸۹ x٫"), "0123456789 0123456789 x٫");
  EXPECT_EQ(fold_arabic_digits("\xFF٣"), "\xFF" "3");
}

}  // namespace
}  // namespace hesto::text
