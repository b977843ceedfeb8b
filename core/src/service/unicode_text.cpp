/*
 * Counts, trims and digit-folds UTF-8 text by walking it one scalar value at a time. The shared
 * decoder never fails: a malformed sequence gives U+FFFD and one byte of progress, so the loops
 * end on any input. As U+FFFD is neither white space nor a digit, broken bytes stop a trim and are
 * copied unchanged by the folding.
 */
#include "service/unicode_text.h"

#include <cstdint>

namespace hesto {
namespace {

struct Decoded {
  char32_t value;     // U+FFFD for a malformed sequence
  std::size_t bytes;  // at least 1
};

// Decodes one scalar value at the start of `text` (which must not be empty).
Decoded decode_one(std::string_view text) {
  // Where char is signed, bytes from 0x80 up would be negative and pass the ASCII test below
  // without this cast.
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t need;
  char32_t value;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    need = 1, value = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    need = 2, value = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    need = 3, value = lead & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (text.size() <= need) return {0xFFFD, 1};
  for (std::size_t i = 1; i <= need; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0xFFFD, 1};
    // Six bits per continuation byte: D9 A3 gives (0x19 << 6) | 0x23 = 0x663.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates. C0 A0 would decode to
  // 0x20, below the minimum of 0x80, so it does not pass as a space.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1};
  return {value, need + 1};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::size_t scalar_value_count(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(decode_one(text).bytes);
    ++count;
  }
  return count;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    Decoded d = decode_one(text);
    if (!is_white_space(d.value)) break;
    text.remove_prefix(d.bytes);
  }
  // From the end: step back over continuation bytes to the start of the last
  // sequence, and drop it while it is white space.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    // Stops at the fourth byte from the end, the longest a sequence can be.
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    Decoded d = decode_one(text.substr(start));
    // The sequence must end exactly at the end of the text. For 20 80 the step back lands on the
    // space, whose 1 byte falls short of 2, so the stray byte stays.
    if (start + d.bytes != text.size() || !is_white_space(d.value)) break;
    text.remove_suffix(d.bytes);
  }
  return text;
}

std::string fold_arabic_digits(std::string_view text) {
  std::string out;
  // A folded digit shrinks from two bytes to one, so the result never outgrows this.
  out.reserve(text.size());
  while (!text.empty()) {
    Decoded d = decode_one(text);
    if (d.bytes == 2 && d.value >= 0x0660 && d.value <= 0x0669) {
      out.push_back(static_cast<char>('0' + (d.value - 0x0660)));
    } else if (d.bytes == 2 && d.value >= 0x06F0 && d.value <= 0x06F9) {
      out.push_back(static_cast<char>('0' + (d.value - 0x06F0)));
    } else {
      out.append(text.substr(0, d.bytes));
    }
    text.remove_prefix(d.bytes);
  }
  return out;
}

}  // namespace hesto
