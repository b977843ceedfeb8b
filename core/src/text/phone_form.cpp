/*
 * Reduces a typed telephone number to one local form, or rejects it. The text is cleaned first,
 * then a 964 prefix is split off, and a remainder that reads as a mobile is rewritten with a
 * leading 0. Other numbers fall through to a plain length check.
 */
#include "text/phone_form.h"

#include "text/search_text.h"
#include "text/code_points.h"

namespace hesto {
namespace {

bool all_ascii_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> phone_local_form(std::string_view text) {
  const std::string cleaned = clean_phone_text(text::trim_unicode_whitespace_view(text));
  const bool plus = cleaned.starts_with('+');
  const std::string_view digits = std::string_view(cleaned).substr(plus ? 1 : 0);
  if (digits.empty() || !all_ascii_digits(digits)) return std::nullopt;

  std::optional<std::string_view> national;
  if (plus) {
    if (digits.starts_with("964")) national = digits.substr(3);
  } else if (digits.size() >= 5 && digits.starts_with("00964")) {
    national = digits.substr(5);
  } else if (digits.starts_with("964") && digits.size() > 3 &&
             (digits[3] == '7' || digits.substr(3).starts_with("07"))) {
    national = digits.substr(3);
  }
  if (national) {
    std::string_view rest = *national;
    if (rest.starts_with('0')) rest.remove_prefix(1);
    if (rest.starts_with('7')) {
      // A mobile of the wrong length is rejected here, before the looser 7 to 15 digit rule could
      // accept it.
      if (rest.size() != 10) return std::nullopt;
      return "0" + std::string(rest);
    }
  }
  if (!plus) {
    if (digits.starts_with("07")) {
      if (digits.size() != 11) return std::nullopt;
      return std::string(digits);
    }
    if (digits.size() == 10 && digits.starts_with('7')) return "0" + std::string(digits);
  }
  if (digits.size() >= 7 && digits.size() <= 15) return cleaned;
  return std::nullopt;
}

}  // namespace hesto
