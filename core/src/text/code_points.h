// Code-point level reading and writing of UTF-8 text, and the character
// classes that the office's text rules share (money, dates, search, phones).
//
// Texts reaching these rules come from JSON that was already checked to be
// valid UTF-8; a stray invalid byte is still read safely, as U+FFFD, so that
// no rule can loop, read past the end or fail on it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace hesto::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Reads the code point starting at `pos` of `s` and advances `pos` past it.
// An invalid or truncated sequence, an overlong form, a surrogate or a value
// above U+10FFFF yields U+FFFD and advances by one byte.
// Requires: pos < s.size().
char32_t next_code_point(std::string_view s, std::size_t& pos);

// Number of ASCII bytes (below 0x80) at the front of `s`, read eight bytes
// at a time: stored JSON and an answer of many ids are mostly ASCII and run
// to hundreds of kilobytes. Inline because checks call it once per
// character that is not ASCII.
inline std::size_t ascii_prefix_length(std::string_view s) {
  std::size_t i = 0;
  for (std::uint64_t word = 0; i + 8 <= s.size(); i += 8) {
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Appends the UTF-8 form of `c` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t c);

// The page whitespace set: U+0009..U+000D, U+0020, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF. It is
// the set the front end's own trim uses: it holds U+FEFF and not U+0085.
constexpr bool is_page_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The Unicode White_Space property: the page set without U+FEFF, with U+0085.
constexpr bool is_unicode_whitespace(char32_t c) {
  return c == 0x85 || (c != 0xFEFF && is_page_whitespace(c));
}

// Arabic-Indic (U+0660..U+0669) and Extended Arabic-Indic (U+06F0..U+06F9)
// digits become the ASCII digit of the same value; every other code point is
// returned unchanged.
constexpr char32_t fold_arabic_digit(char32_t c) {
  if (c >= 0x0660 && c <= 0x0669) return U'0' + (c - 0x0660);
  if (c >= 0x06F0 && c <= 0x06F9) return U'0' + (c - 0x06F0);
  return c;
}

constexpr bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Number of code points in `s` (each invalid byte counting as one U+FFFD):
// the length of a text "in characters" as the office's limits count it.
std::size_t code_point_count(std::string_view s);

// `s` with every Arabic-Indic and Extended Arabic-Indic digit replaced by its
// ASCII digit (fold_arabic_digit); everything else copied unchanged.
std::string fold_arabic_digits(std::string_view s);

// `s` without code points of the page whitespace set at either end.
std::string_view trim_page_whitespace_view(std::string_view s);

// `s` without code points of the Unicode White_Space property at either end.
std::string_view trim_unicode_whitespace_view(std::string_view s);

}  // namespace hesto::text
