/*
 * Converts between text and doubles by the script engine's rules and recognises array-index keys.
 * Reading trims the text, sends prefixed literals to read_radix and the rest, after its sign, to
 * read_decimal; both answer NaN for a malformed text, so no error path is needed. Writing takes
 * the shortest digits from std::to_chars and only lays them out anew. The functions share no
 * state.
 */
#include "clients/js_semantics.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "text/code_points.h"

namespace hesto {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no digit of the base: 'g' is worth 16, which is not below 16.
int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// A whole number in base 2, 8 or 16, rounded to the nearest double the way
// the script engine does (exact while it fits 64 bits; a longer run of digits
// is rare enough that the conversion of the leading 64 bits plus a scale is
// close enough for the office's criteria, which hold small numbers).
double read_radix(std::string_view digits, int base) {
  if (digits.empty()) return kNaN;
  std::uint64_t exact = 0;
  double approx = 0;
  bool overflow = false;
  for (char c : digits) {
    const int d = digit_value(c, base);
    if (d < 0) return kNaN;
    if (!overflow) {
      // Tests exact * base + d > max without computing the product, which would wrap around. The
      // digit that trips it is not lost: it falls through to the floating-point step below.
      if (exact > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) /
                      static_cast<std::uint64_t>(base)) {
        overflow = true;
        approx = static_cast<double>(exact);
      } else {
        exact = exact * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        continue;
      }
    }
    approx = approx * base + d;
  }
  return overflow ? approx : static_cast<double>(exact);
}

// A StrUnsignedDecimalLiteral without "Infinity"; NaN when `s` is not one.
double read_decimal(std::string_view s) {
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // Refuses "." and "e5", while "5." and ".5" have a digit and pass.
  if (int_digits + frac_digits == 0) return kNaN;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) {
      // Digits past this bound are skipped but still consumed. The exponent stays below 10^10, so
      // it cannot overflow, and its sign still decides between infinity and zero.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return kNaN;
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return kNaN;

  // from_chars wants a digit before the point.
  std::string literal;
  literal.reserve(s.size() + 1);
  if (int_digits == 0) literal.push_back('0');
  literal.append(s);
  double value = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value,
                                         std::chars_format::general);
  if (ec == std::errc() && end == literal.data() + literal.size()) return value;
  // from_chars reports both directions with the same code. For "1e400" the position is 1 and 1 +
  // 400 > 0 gives infinity; for "1e-400" the sum is -399, which gives 0.
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the position of the first non-zero digit.
    long long position = static_cast<long long>(int_digits);  // decimal exponent of the leading digit + 1
    std::size_t k = 0;
    for (; k < int_digits && s[k] == '0'; ++k) --position;
    // No non-zero digit stands before the point, so zeros after it lower the position further:
    // ".001e400" has position -2, and -2 + 400 still means overflow.
    if (k == int_digits) {
      for (std::size_t f = int_digits + 1; f < int_digits + 1 + frac_digits && s[f] == '0'; ++f) --position;
    }
    return position + exponent > 0 ? kInfinity : 0.0;
  }
  return kNaN;
}

}  // namespace

double js_number_from_text(std::string_view text) {
  const std::string_view s = text::trim_page_whitespace_view(text);
  if (s.empty()) return 0;
  // A bare "0x" is too short for this branch and ends as NaN in read_decimal, which stops at the
  // 'x'.
  if (s.size() >= 3 && s[0] == '0') {
    const char p = s[1];
    if (p == 'x' || p == 'X') return read_radix(s.substr(2), 16);
    if (p == 'o' || p == 'O') return read_radix(s.substr(2), 8);
    if (p == 'b' || p == 'B') return read_radix(s.substr(2), 2);
  }
  // The sign is taken off only after the prefix test, so "-0x5" reaches read_decimal as "0x5" and
  // gives NaN. A sign alone leaves an empty rest, also NaN.
  std::string_view rest = s;
  bool negative = false;
  if (rest[0] == '+' || rest[0] == '-') {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  double value = rest == "Infinity" ? kInfinity : read_decimal(rest);
  return negative ? -value : value;
}

std::string js_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  // Comes before the sign is looked at, so -0.0 is written without a minus.
  if (value == 0) return "0";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  std::string out;
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  // Shortest round-trip digits in scientific form: "d[.ddd]e±XX".
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  // from_chars accepts a leading '-' but not '+', so the plus is stepped over.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  const int k = static_cast<int>(digits.size());
  // For 2.5 the text is "2.5e+00": digits "25", k = 2 and n = 1, so the point goes after the first
  // digit. The branches below choose the layout from k and n.
  const int n = exponent + 1;  // value = 0.digits x 10^n
  // 1e20 has n = 21 and gets 20 zeros; 1e21 has n = 22 and falls to the exponent form.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(n - 1 >= 0 ? '+' : '-');
    // Written anew from the number, because to_chars pads the exponent to two digits: "1e-07" must
    // become "1e-7".
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

bool parse_array_index_key(std::string_view key) {
  // Ten digits are enough for the largest index, and the limit also keeps n far from overflowing
  // 64 bits.
  if (key.empty() || key.size() > 10) return false;
  if (key.size() > 1 && key[0] == '0') return false;
  std::uint64_t n = 0;
  for (char c : key) {
    if (!is_digit(c)) return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // 4294967295 is 2^32 - 1, the largest array length, so the last index is one less.
  return n < 4294967295ULL;
}

}  // namespace hesto
