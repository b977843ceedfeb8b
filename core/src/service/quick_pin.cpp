#include "service/quick_pin.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "service/decimal_text.h"
#include "service/secret_hash.h"
#include "text/code_points.h"

namespace hesto {

Result<std::string> check_pin_rules(std::string_view text) {
  std::string digits = text::fold_arabic_digits(text::trim_unicode_whitespace_view(text));
  bool only_digits = true;
  for (char c : digits) only_digits = only_digits && c >= '0' && c <= '9';
  if (digits.size() < 4 || digits.size() > 6 || !only_digits) {
    return core_error("VALIDATION_ERROR", "الرمز السريع من 4 إلى 6 أرقام.");
  }
  bool repeated = true, ascending = true, descending = true;
  for (std::size_t i = 1; i < digits.size(); ++i) {
    int step = digits[i] - digits[i - 1];
    repeated = repeated && step == 0;
    ascending = ascending && step == 1;
    descending = descending && step == -1;
  }
  if (repeated || ascending || descending) {
    return core_error("VALIDATION_ERROR",
                      "اختر رمزاً غير الأرقام المتكررة أو المتتالية (مثل 1111 أو 1234).");
  }
  return digits;
}

std::string quick_pin_json_text(std::string_view office_password, std::string_view pin_hash) {
  nlohmann::json pin = nlohmann::json::object();
  pin["for"] = std::string(office_password);
  pin["hash"] = std::string(pin_hash);
  return pin.dump();
}

std::optional<std::string> usable_pin_hash(const std::optional<std::string>& pin_text,
                                           const std::optional<std::string>& office_password) {
  if (!pin_text || !office_password) return std::nullopt;
  nlohmann::json pin = nlohmann::json::parse(*pin_text, nullptr, /*allow_exceptions=*/false);
  if (!pin.is_object()) return std::nullopt;
  auto hash = pin.find("hash");
  auto bound_to = pin.find("for");
  if (hash == pin.end() || !hash->is_string() || !is_phc_text(hash->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  if (bound_to == pin.end() || !bound_to->is_string() ||
      bound_to->get_ref<const std::string&>() != *office_password) {
    return std::nullopt;
  }
  return hash->get<std::string>();
}

std::uint64_t stored_pin_failures(const std::optional<std::string>& text) {
  if (!text) return 0;
  return read_unsigned_decimal(*text, std::numeric_limits<std::uint64_t>::max()).value_or(0);
}

CoreError wrong_pin_error(std::uint64_t failures_before) {
  std::uint64_t left = kWrongPinsAllowed - 1 - failures_before;
  std::string tries;
  if (left == 1) {
    tries = "تبقّت محاولة واحدة";
  } else if (left == 2) {
    tries = "تبقّت محاولتان";
  } else {
    tries = "تبقّت " + std::to_string(left) + " محاولات";
  }
  return core_error_owned("PIN_INVALID", "الرمز السريع غير صحيح. " + tries + ".");
}

CoreError pin_disabled_error() {
  return core_error("PIN_DISABLED",
                    "أُدخل الرمز السريع خطأً 5 مرات فأُوقف. ادخل بكلمة المرور، ثم فعّله من جديد "
                    "من الإعدادات.");
}

CoreError pin_not_set_error() {
  return core_error("PIN_NOT_SET", "الرمز السريع غير مفعّل على هذا الجهاز. ادخل بكلمة المرور.");
}

}  // namespace hesto
