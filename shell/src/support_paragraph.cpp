/*
 * Strips one plus sign, validates what is left, splits off an Iraqi prefix if there is one, and
 * picks the display form.
 */
#include "support_paragraph.h"

#include <algorithm>

namespace hesto {

std::string support_paragraph_for(std::string_view contact) {
  std::string_view digits = contact;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Past this check there are at least 8 digits, so the front() and substr() calls below stay in
  // range.
  if (digits.size() < 8 || digits.size() > 15 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  std::string_view local;
  bool has_local = true;
  if (digits.substr(0, 3) == "964") {
    local = digits.substr(3);
  } else if (digits.front() == '0') {
    local = digits.substr(1);
  } else {
    has_local = false;
  }
  std::string display;
  // "+9647701234567" leaves local "7701234567", cut into 770, 123 and 4567 and shown as "0770 123
  // 4567".
  if (has_local && local.size() == 10 && local.front() == '7') {
    display = "0" + std::string(local.substr(0, 3)) + " " + std::string(local.substr(3, 3)) + " " +
              std::string(local.substr(6, 4));
  } else {
    display = "+" + std::string(digits);
  }
  return "\n\nللتواصل مع HESTO عبر واتساب:\n\u2066" + display + "\u2069";
}

std::string startup_support_paragraph() { return support_paragraph_for(HESTO_SUPPORT_CONTACT); }

}  // namespace hesto
