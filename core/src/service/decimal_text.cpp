/*
 * Parses decimal text from left to right, giving up at the first character that is not a digit.
 */
#include "service/decimal_text.h"

namespace hesto {

std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Tested after the sign is dropped, so a lone "+" is refused too.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace hesto
