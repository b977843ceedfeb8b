// The quick PIN: 4 to 6 digits that open the session on this computer instead
// of the office code.
//
// The PIN is stored only as Argon2id PHC text, inside the meta row
// `security.pin` = {"for": <office.password text>, "hash": <PHC text>}. It
// counts only while `for` equals the current office code's PHC text byte for
// byte, so changing the office code silently disables it. Five wrong PINs in a
// row remove it (`security.pin_failures` counts "1" to "4"). The PIN opens the
// session only; every protected section still asks for the office code, and it
// neither touches nor resets the office code's wrong-code limiter beyond what
// opening the session does. The PIN itself is never stored, logged or answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json_reader.h"
#include "json/json_writer.h"

#include "base/result.h"

namespace hesto {

struct Backend;

// The PIN rule. Trims Unicode white space at both ends, folds Arabic-Indic and
// Persian digits to ASCII, then requires 4 to 6 ASCII digits that are neither
// one digit repeated nor an ascending or descending run (no wrap-around: 8901
// is allowed). Answers the normalised digits, which are what is hashed and
// compared; otherwise VALIDATION_ERROR with the rule's message.
Result<std::string> check_pin_rules(std::string_view text);

// The stored `security.pin` text for a PIN hash set under `office_password`:
// compact JSON {"for":...,"hash":...}.
std::string quick_pin_json_text(std::string_view office_password, std::string_view pin_hash);

// The usable PIN hash given the stored `security.pin` and `office.password`
// texts: none when either is absent, the PIN text is not a JSON object, its
// `hash` is not PHC text or its `for` is not exactly `office_password`.
std::optional<std::string> usable_pin_hash(const std::optional<std::string>& pin_text,
                                           const std::optional<std::string>& office_password);

// The wrong-PIN count kept in `security.pin_failures`: a missing row or a
// text that is no unsigned decimal number counts as 0.
std::uint64_t stored_pin_failures(const std::optional<std::string>& text);

// The answer to the (f + 1)-th wrong PIN when f + 1 is at most 4:
// PIN_INVALID "الرمز السريع غير صحيح. {}." with the tries left (4 - f).
CoreError wrong_pin_error(std::uint64_t failures_before);

// PIN_DISABLED, the answer to the fifth wrong PIN in a row.
CoreError pin_disabled_error();

// PIN_NOT_SET, the answer when no usable PIN is stored.
CoreError pin_not_set_error();

inline constexpr std::uint64_t kWrongPinsAllowed = 5;

// ---- Operations. Requires for each: the backend mutex is held. None is a
// ---- mutating operation of the frame; each commits its own writes.

// The usable PIN hash (see usable_pin_hash) read from the meta rows;
// database failures as storage_error.
Result<std::optional<std::string>> read_quick_pin(Backend& backend);

// Deletes `security.pin`, then `security.pin_failures`.
Status clear_quick_pin(Backend& backend);

// pin_status: {set}. No session needed, so the login screen can ask.
Result<nlohmann::json> pin_status(Backend& backend);

// pin_set: needs the open session; the PIN rule first (a refused PIN is not
// counted by the limiter), then the office code with
// "رمز المكتب غير صحيح. لم يُحفظ الرمز السريع.". Stores the PIN bound to the
// current office code, clears the failure count and writes the audit row
// office.pin {set: true}, all in one transaction. Answers {set: true}.
Result<nlohmann::json> pin_set(Backend& backend, std::string_view password, std::string_view pin);

// pin_clear: needs the open session; removes the PIN and writes the audit row
// office.pin {set: false} in one transaction (also when none was stored).
// Answers {set: false}.
Result<nlohmann::json> pin_clear(Backend& backend);

// session_login_pin: PIN_NOT_SET without a usable PIN; the PIN rule; then a
// match clears the failure count and opens the session ({epoch,
// defaultCode: false}); a mismatch counts: PIN_INVALID with the tries left for
// the first four, and at the fifth the PIN is removed with the audit row
// office.pin {set: false, wrong: 5} in one transaction and PIN_DISABLED is
// answered. The office code's limiter is not touched.
Result<nlohmann::json> session_login_pin(Backend& backend, std::string_view pin);

// Route handlers (payload members read with payload_string_field in order).
Result<ReplyValue> handle_pin_status(Backend& backend, const JsonValue& payload);
Result<ReplyValue> handle_pin_set(Backend& backend, const JsonValue& payload);  // password, pin
Result<ReplyValue> handle_pin_clear(Backend& backend, const JsonValue& payload);
Result<ReplyValue> handle_session_login_pin(Backend& backend, const JsonValue& payload);  // pin

}  // namespace hesto
