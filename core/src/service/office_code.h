// The office code: the one shared code that opens the session, kept only as
// Argon2id PHC text in the meta row `office.password`.
//
// A new data folder holds no office code: the office chooses its own through
// `office_code_create` (there is no code built into the program, which would
// open every installation's owners and prices alike). Every check of the code
// goes through verify_office_password and its wrong-code limiter
// (wrong_code_limiter.h). The meta row `session.used` = "1" records that a
// session was ever opened on these data (`bootstrap`'s `returning`).
//
// The values of `password`, `current`, `next` and `code` are never logged or
// answered; the audit rows carry no trace of them.
//
// Requires for every function taking a Backend: the backend mutex is held.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json_reader.h"
#include "json/json_writer.h"

#include "base/result.h"

namespace hesto {

struct Backend;

// Checks `secret` against the stored office code under the limiter:
// RATE_LIMITED during a lockout (the code is not looked at); ACCOUNT_REQUIRED
// "أنشئ حساباً أو سجّل الدخول أولاً." when no code is stored (not counted);
// PASSWORD_INVALID with `wrong_message` on a wrong code (counted; the fifth
// starts a lockout). A correct code resets the limiter.
Status verify_office_password(Backend& backend, std::string_view secret, std::string_view wrong_message);

// Whether `office.password` has a row.
Result<bool> office_code_exists(Backend& backend);

// Opens the session: writes `session.used`, then (only when that succeeded)
// raises the epoch, drops every grant, unlocks and clears the wrong-code count
// and lockout (the lockout level stays). On failure the session is unchanged.
Status mark_session_open(Backend& backend);

// mark_session_open, then the new lock epoch.
Result<std::uint64_t> open_session_after_login(Backend& backend);

// session_login: ACCOUNT_REQUIRED without a stored code, then the code check
// with "الرمز غير صحيح. أعد المحاولة.", then opens the session. Answers
// {epoch, defaultCode: false}; no code is ever a built-in default.
Result<nlohmann::json> session_login(Backend& backend, std::string_view password);

// office_code_create: only while no code is stored (else VALIDATION_ERROR
// "لهذا الجهاز رمز دخول بالفعل." without looking at the code); the code must
// be 4 to 15 characters ("رمز المكتب من 4 إلى 15 محرفاً."). Stores its hash,
// the audit row office.password {first: true} and `session.used` in one
// transaction, then opens the session. Answers {epoch}. No session needed.
Result<nlohmann::json> office_code_create(Backend& backend, std::string_view code);

// password_change: needs the open session; checks `current` with
// "الرمز الحالي غير صحيح."; `next` must be 4 to 15 characters as received
// ("الرمز الجديد من 4 إلى 15 محرفاً."). Stores the new hash and the audit row
// office.password {} in one transaction, then locks the session. Answers {}.
// A quick PIN set under the old code stops working.
Result<nlohmann::json> password_change(Backend& backend, std::string_view current, std::string_view next);

// Route handlers: read the payload members with payload_string_field in the
// listed order, then run the operation above.
Result<ReplyValue> handle_session_login(Backend& backend, const JsonValue& payload);      // password
Result<ReplyValue> handle_office_code_create(Backend& backend, const JsonValue& payload);  // code
Result<ReplyValue> handle_password_change(Backend& backend, const JsonValue& payload);     // current, next

}  // namespace hesto
