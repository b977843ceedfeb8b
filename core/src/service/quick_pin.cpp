/*
 * Sets, checks and removes a short PIN that can open a session in place of the office password.
 * Setting it normalises the digits, hashes them and stores the hash beside the office password's
 * stored text; login reads that pair back, normalises its input the same way and verifies it. Two
 * meta rows carry the state between calls, one for the PIN and one for consecutive wrong tries. A
 * successful set or login deletes the count, and reaching the limit deletes both rows.
 */
#include "service/quick_pin.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "service/audit_log.h"
#include "service/backend.h"
#include "service/decimal_text.h"
#include "service/office_code.h"
#include "service/security_write.h"
#include "service/session_state.h"
#include "service/secret_hash.h"
#include "text/code_points.h"
#include "store/meta.h"
#include "store/request_field.h"

namespace hesto {
namespace {

constexpr std::string_view kPinKey = "security.pin";
constexpr std::string_view kPinFailuresKey = "security.pin_failures";
// This row is only read here; its text is what a stored PIN is bound to.
constexpr std::string_view kOfficeCodeKey = "office.password";

}  // namespace

Result<std::string> check_pin_rules(std::string_view text) {
  // Folding must come before the length test, because size() counts bytes: four Arabic-Indic
  // digits take eight bytes in UTF-8 but four once folded.
  std::string digits = text::fold_arabic_digits(text::trim_unicode_whitespace_view(text));
  bool only_digits = true;
  for (char c : digits) only_digits = only_digits && c >= '0' && c <= '9';
  if (digits.size() < 4 || digits.size() > 6 || !only_digits) {
    return core_error("VALIDATION_ERROR", "الرمز السريع من 4 إلى 6 أرقام.");
  }
  // Each flag stays true only while every neighbouring pair agrees. 1234 has steps 1, 1, 1 and is
  // refused as ascending; 8901 has steps 1, -9, 1 and passes. The length check above guarantees at
  // least three pairs, so no flag survives merely for lack of a comparison.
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
  // nlohmann::json keeps object keys sorted, so `for` is written before `hash` whatever the
  // assignment order.
  nlohmann::json pin = nlohmann::json::object();
  pin["for"] = std::string(office_password);
  pin["hash"] = std::string(pin_hash);
  return pin.dump();
}

std::optional<std::string> usable_pin_hash(const std::optional<std::string>& pin_text,
                                           const std::optional<std::string>& office_password) {
  if (!pin_text || !office_password) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value, which the is_object test below
  // turns into "no PIN".
  nlohmann::json pin = nlohmann::json::parse(*pin_text, nullptr, /*allow_exceptions=*/false);
  if (!pin.is_object()) return std::nullopt;
  auto hash = pin.find("hash");
  auto bound_to = pin.find("for");
  // The order of these tests matters: the iterator must be valid and the value a string before
  // get_ref may be called.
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
  // Unreadable text counts as 0, so a damaged counter does not block login with an error.
  return read_unsigned_decimal(*text, std::numeric_limits<std::uint64_t>::max()).value_or(0);
}

CoreError wrong_pin_error(std::uint64_t failures_before) {
  // Needs failures_before to be at most 3, or the unsigned result reaches 0 or wraps. With 3
  // earlier failures, 5 - 1 - 3 leaves 1 try. One and two have their own Arabic forms; 3 and 4
  // take the plural.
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

Result<std::optional<std::string>> read_quick_pin(Backend& backend) {
  HESTO_TRY_ASSIGN(std::optional<std::string> pin_text, read_meta(backend.store, kPinKey));
  if (!pin_text) return std::optional<std::string>();
  HESTO_TRY_ASSIGN(std::optional<std::string> office_code, read_meta(backend.store, kOfficeCodeKey));
  return usable_pin_hash(pin_text, office_code);
}

Status clear_quick_pin(Backend& backend) {
  // A failure here skips the second delete, so both callers run this inside
  // commit_security_writes.
  HESTO_TRY(delete_meta(backend.store, kPinKey));
  return delete_meta(backend.store, kPinFailuresKey);
}

Result<nlohmann::json> pin_status(Backend& backend) {
  // A PIN row bound to an earlier office password also reports false, though the row still exists.
  HESTO_TRY_ASSIGN(std::optional<std::string> hash, read_quick_pin(backend));
  return nlohmann::json{{"set", hash.has_value()}};
}

Result<nlohmann::json> pin_set(Backend& backend, std::string_view password, std::string_view pin) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  HESTO_TRY_ASSIGN(std::string digits, check_pin_rules(pin));
  HESTO_TRY(verify_office_password(backend, password, "رمز المكتب غير صحيح. لم يُحفظ الرمز السريع."));
  HESTO_TRY_ASSIGN(std::optional<std::string> office_code, read_meta(backend.store, kOfficeCodeKey));
  if (!office_code) return core_error("ACCOUNT_REQUIRED", "أنشئ حساباً أو سجّل الدخول أولاً.");
  // Hashing happens before the commit begins, so a hashing failure leaves the old PIN and its
  // count untouched.
  HESTO_TRY_ASSIGN(std::string pin_hash, hash_secret(digits));
  // The PIN is bound to the stored text of the office password, not to the password as typed.
  const std::string stored = quick_pin_json_text(*office_code, pin_hash);
  HESTO_TRY(commit_security_writes(backend, [&]() -> Status {
    HESTO_TRY(write_meta(backend.store, kPinKey, stored));
    // Dropping the old count gives the new PIN its full five tries.
    HESTO_TRY(delete_meta(backend.store, kPinFailuresKey));
    return write_audit(backend, "office.pin", "office", "office", nlohmann::json{{"set", true}});
  }));
  return nlohmann::json{{"set", true}};
}

Result<nlohmann::json> pin_clear(Backend& backend) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  HESTO_TRY(commit_security_writes(backend, [&]() -> Status {
    HESTO_TRY(clear_quick_pin(backend));
    return write_audit(backend, "office.pin", "office", "office", nlohmann::json{{"set", false}});
  }));
  return nlohmann::json{{"set", false}};
}

Result<nlohmann::json> session_login_pin(Backend& backend, std::string_view pin) {
  HESTO_TRY_ASSIGN(std::optional<std::string> hash, read_quick_pin(backend));
  if (!hash) return pin_not_set_error();
  // Input that breaks the PIN rule returns here, before the count is read, so a three-digit slip
  // uses up no try.
  HESTO_TRY_ASSIGN(std::string digits, check_pin_rules(pin));
  if (verify_phc_text(*hash, digits)) {
    // The count is deleted before the session opens; if the delete fails, no session is opened.
    HESTO_TRY(delete_meta(backend.store, kPinFailuresKey));
    HESTO_TRY_ASSIGN(std::uint64_t epoch, open_session_after_login(backend));
    return nlohmann::json{{"defaultCode", false}, {"epoch", epoch}};
  }
  HESTO_TRY_ASSIGN(std::optional<std::string> failures_text, read_meta(backend.store, kPinFailuresKey));
  std::uint64_t failures = stored_pin_failures(failures_text);
  // Stored counts 0 to 3 become 1 to 4 and the PIN survives. A stored 4 means this is the fifth
  // wrong try, which falls through to the removal below.
  if (failures < kWrongPinsAllowed - 1) {
    HESTO_TRY(write_meta(backend.store, kPinFailuresKey, std::to_string(failures + 1)));
    return wrong_pin_error(failures);
  }
  // A count beyond the fifth can only come from an edited database.
  std::uint64_t wrong = failures == std::numeric_limits<std::uint64_t>::max() ? failures : failures + 1;
  // After a successful commit the PIN row is gone, so the next login attempt answers PIN_NOT_SET.
  HESTO_TRY(commit_security_writes(backend, [&]() -> Status {
    HESTO_TRY(clear_quick_pin(backend));
    return write_audit(backend, "office.pin", "office", "office",
                       nlohmann::json{{"set", false}, {"wrong", wrong}});
  }));
  return pin_disabled_error();
}

Result<ReplyValue> handle_pin_status(Backend& backend, const JsonValue&) { return pin_status(backend); }

Result<ReplyValue> handle_pin_set(Backend& backend, const JsonValue& payload) {
  // Both fields are read before pin_set runs, so a bad payload fails before the session check.
  HESTO_TRY_ASSIGN(std::string password, payload_string_field(payload, "password"));
  HESTO_TRY_ASSIGN(std::string pin, payload_string_field(payload, "pin"));
  return pin_set(backend, password, pin);
}

Result<ReplyValue> handle_pin_clear(Backend& backend, const JsonValue&) { return pin_clear(backend); }

Result<ReplyValue> handle_session_login_pin(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(std::string pin, payload_string_field(payload, "pin"));
  return session_login_pin(backend, pin);
}

}  // namespace hesto
