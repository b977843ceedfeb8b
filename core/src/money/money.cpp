/*
 * Turns typed number text into scaled 128-bit integers, prints them back, and rounds quotients.
 * Text first passes through normalize_number_text, which settles what commas and spaces mean but
 * rejects nothing; parse_fixed_point then refuses whatever is not plain digits with an optional
 * fraction. The rounding functions work on integers already scaled and share one rule at the upper
 * limit. No state is kept between calls, so the functions can be used in any order.
 */
#include "money/money.h"

#include <fmt/format.h>

#include <algorithm>

#include "text/code_points.h"

namespace hesto {

using text::append_utf8;
using text::is_page_whitespace;
using text::next_code_point;

namespace {

// Also true for an empty view, so a caller that needs at least one digit must test for that
// itself.
bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Thousands grouping of an integer part: groups split at ","; the first has 1
// to 3 digits and does not begin with "0"; every further group has 3 digits.
bool is_valid_grouping(std::string_view s) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t comma = s.find(',', start);
    const std::string_view group =
        s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!all_ascii_digits(group)) return false;
    if (first) {
      // Refusing a leading "0" matters to the caller: "0,500" is not grouping, so
      // normalize_number_text can go on to read it as 0.500.
      if (group.empty() || group.size() > 3 || group[0] == '0') return false;
    } else if (group.size() != 3) {
      return false;
    }
    first = false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

std::string decimals_message(int places) {
  return fmt::format("أدخل رقماً موجباً بدقة حتى {} منازل عشرية.", places);
}

std::string normalize_number_text(std::string_view text) {
  // Step 1: digits to ASCII, invisible marks dropped.
  std::string mapped;
  mapped.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = text::fold_arabic_digit(next_code_point(text, pos));
    if (c == 0x061C || c == 0x200E || c == 0x200F || c == 0xFEFF) continue;
    append_utf8(mapped, c);
  }
  // Step 2: trim.
  const std::string_view trimmed = text::trim_page_whitespace_view(mapped);

  // Steps 3 and 4: note a grouping mark while rewriting separators.
  bool grouping_mark = false;
  std::string rewritten;
  rewritten.reserve(trimmed.size());
  // Makes a run of several spaces produce a single comma, so "1  500" becomes "1,500" and not
  // "1,,500".
  bool in_space = false;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const char32_t c = next_code_point(trimmed, pos);
    if (is_page_whitespace(c)) {
      // A typed space can only mean grouping. "1 50" therefore becomes "1,50" and is later
      // refused, while a typed "1,50" is read as 1.50.
      grouping_mark = true;
      if (!in_space) rewritten.push_back(',');
      in_space = true;
      continue;
    }
    in_space = false;
    if (c == 0x066C) grouping_mark = true;
    if (c == 0x060C || c == 0x066C) {
      rewritten.push_back(',');
    } else if (c == 0x066B) {
      rewritten.push_back('.');
    } else {
      append_utf8(rewritten, c);
    }
  }

  // Step 5: split at the first ".".
  const std::size_t dot = rewritten.find('.');
  const bool has_dot = dot != std::string::npos;
  const std::string_view all = rewritten;
  const std::string_view integer = has_dot ? all.substr(0, dot) : all;
  const std::string_view fraction = has_dot ? all.substr(dot + 1) : std::string_view{};
  // Text such as "1.2.3" or "1.5,0" keeps its extra separator, which makes the digit check in
  // parse_fixed_point refuse it.
  if (has_dot && (fraction.find('.') != std::string_view::npos ||
                  fraction.find(',') != std::string_view::npos))
    return rewritten;

  // Step 6: no grouping to undo.
  if (integer.find(',') == std::string_view::npos) return rewritten;

  // Step 7: thousands grouping.
  if (is_valid_grouping(integer)) {
    // Grouping is tried before the decimal comma, so "1,500" becomes "1500" and never "1.500".
    std::string out;
    out.reserve(rewritten.size());
    for (char c : integer)
      if (c != ',') out.push_back(c);
    if (has_dot) {
      out.push_back('.');
      out += fraction;
    }
    return out;
  }

  // Step 8: a lone comma as the decimal point, when nothing marked grouping.
  if (!has_dot && !grouping_mark) {
    // Only the first comma is split off; a second one stays in decimals and fails the digit check,
    // so "1,2,3" falls through unchanged.
    const std::size_t comma = integer.find(',');
    const std::string_view whole = integer.substr(0, comma);
    const std::string_view decimals = integer.substr(comma + 1);
    if (!whole.empty() && all_ascii_digits(whole) && !decimals.empty() && decimals.size() <= 3 &&
        all_ascii_digits(decimals)) {
      std::string out(whole);
      out.push_back('.');
      out += decimals;
      return out;
    }
  }

  // Step 9.
  return rewritten;
}

Result<Money> parse_fixed_point(std::string_view text, int places) {
  const std::string normalized = normalize_number_text(text);
  const std::string_view all = normalized;
  const std::size_t dot = all.find('.');
  const bool has_dot = dot != std::string_view::npos;
  std::string_view integer = has_dot ? all.substr(0, dot) : all;
  const std::string_view fraction = has_dot ? all.substr(dot + 1) : std::string_view{};

  // The empty checks refuse ".5" and "5."; a minus sign fails the digit check.
  if (integer.empty() || !all_ascii_digits(integer) ||
      (has_dot && (fraction.empty() || fraction.size() > static_cast<std::size_t>(places) ||
                   !all_ascii_digits(fraction))))
    return core_error_owned("VALIDATION_ERROR", decimals_message(places));

  while (integer.size() > 1 && integer[0] == '0') integer.remove_prefix(1);
  // Bounds the arithmetic below before it starts: 19 digits here plus at most 18 places make 37
  // digits, which fit in a signed 128-bit value. The exact limit is tested afterwards.
  if (integer.size() >= 20) return core_error("VALIDATION_ERROR", kMessageTooLarge);

  Money value = 0;
  for (char c : integer) value = value * 10 + (c - '0');
  for (int i = 0; i < places; ++i) {
    const auto index = static_cast<std::size_t>(i);
    // Missing decimals count as zeros. With three places, "2.5" grows from 2 to 25, 250 and then
    // 2500.
    value = value * 10 + (index < fraction.size() ? fraction[index] - '0' : 0);
  }
  if (value > kMaxMoney) return core_error("VALIDATION_ERROR", kMessageTooLarge);
  return value;
}

Result<Money> parse_money_text(std::string_view text) {
  if (text.starts_with('!')) return core_error("VALIDATION_ERROR", text.substr(1));
  return parse_fixed_point(text, 3);
}

std::string format_int128(__int128 value) {
  // Digits of the magnitude, taken as unsigned so that the most negative
  // value has a magnitude too.
  unsigned __int128 magnitude =
      value < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value)
                : static_cast<unsigned __int128>(value);
  // The longest text is 39 digits and a sign. Digits come out lowest first, so the buffer is
  // filled backwards from its end.
  char buffer[48];
  char* end = buffer + sizeof buffer;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return std::string(p, end);
}

std::string format_thousandths(Money value) {
  const unsigned __int128 magnitude =
      value < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value)
                : static_cast<unsigned __int128>(value);
  const auto whole = static_cast<__int128>(magnitude / 1000);
  const auto fraction = static_cast<int>(magnitude % 1000);
  // The sign is written separately because the whole part may be zero: -500 must print as
  // "-0.500".
  std::string out = value < 0 ? "-" : "";
  out += format_int128(whole);
  out += fmt::format(".{:03d}", fraction);
  return out;
}

Result<Money> div_round_half_up(__int128 numerator, __int128 denominator) {
  if (denominator <= 0) return core_error("VALIDATION_ERROR", kMessageBadBasis);
  // Adding half the denominator first turns truncation into rounding: 5 / 2 gives (5 + 1) / 2 = 3.
  return (numerator + denominator / 2) / denominator;
}

Result<Money> div_round_whole(__int128 numerator, __int128 divisor) {
  if (divisor <= 0) return core_error("VALIDATION_ERROR", kMessageBadBasis);
  // Rounds once, straight to whole units. For 2999 / 2 this gives 3999 / 2000 = 1, so 1000;
  // rounding to thousandths first would give 1500 and then 2000.
  const __int128 q = (numerator + divisor * 500) / (divisor * 1000);
  const __int128 r = q * 1000;
  // Amounts from kMaxMoney - 499 up to kMaxMoney would round up to 10^18, just past the limit, so
  // they drop to 999999999999999000.
  return r > kMaxMoney ? r - 1000 : r;
}

Money round_whole_units(Money x) {
  // (x + 500) - ((x + 500) rem 1000), the remainder truncating toward zero
  // like the division of div_round_whole, so the two agree for every sign.
  const __int128 shifted = x + 500;
  // 1499 gives 1999 - 999 = 1000, and 1500 gives 2000. A negative half goes toward zero: -1500
  // gives -1000.
  const __int128 r = shifted - shifted % 1000;
  return r > kMaxMoney ? r - 1000 : r;
}

}  // namespace hesto
