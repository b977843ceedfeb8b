/*
 * Decodes UTF-8 one code point at a time, and builds counting, digit folding and trimming on that
 * one decoder. Each loop passes next_code_point a position inside the text and gets it back at
 * least one byte further on, so malformed input cannot stall it. The trimming functions return
 * views into the caller's text, which must outlive them.
 */
#include "text/code_points.h"

namespace hesto::text {

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. min is the
  // smallest value that needs this length: D8 A7 gives 0x18 << 6 | 0x27 = 0x627, above 0x80.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacementCharacter;
  }
  // Must come before the loop, which reads s[pos + i] unchecked.
  if (pos + len > s.size()) {
    ++pos;
    return kReplacementCharacter;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      // Skipping only the lead byte lets the byte that broke the sequence be read as a start of
      // its own.
      ++pos;
      return kReplacementCharacter;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacementCharacter;
  }
  pos += len;
  return c;
}

std::size_t code_point_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count) next_code_point(s, pos);
  return count;
}

std::string fold_arabic_digits(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(s, pos);
    const char32_t folded = fold_arabic_digit(c);
    if (folded != c) {
      append_utf8(out, folded);
    } else {
      // Copying the source bytes keeps an invalid byte as it was; encoding c would write U+FFFD
      // instead.
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

// Trims code points of a class from both ends. A stray invalid byte counts as
// U+FFFD, which is in neither whitespace class, so trimming stops there.
template <class IsSpace>
std::string_view trim_view(std::string_view s, IsSpace is_space) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_space(next_code_point(s, next))) break;
    begin = next;
  }
  // end moves past each code point that is not a space, so inner spaces survive: for " a b " begin
  // is 1 and end finishes at 4.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < s.size()) {
    if (!is_space(next_code_point(s, pos))) end = pos;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

std::string_view trim_page_whitespace_view(std::string_view s) {
  return trim_view(s, [](char32_t c) { return is_page_whitespace(c); });
}

std::string_view trim_unicode_whitespace_view(std::string_view s) {
  return trim_view(s, [](char32_t c) { return is_unicode_whitespace(c); });
}

}  // namespace hesto::text
