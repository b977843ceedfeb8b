/*
 * Keeps the office code as a hash in the meta store and uses it to open, create and change access
 * to the session. The handlers read text from the payload and pass it to the matching operation.
 * Login and code change share one verification step, and with it the wrong-code limiter held in
 * the session. Session state in memory changes only after the related store writes succeed, so a
 * failed write leaves the session as it was.
 */
#include "service/office_code.h"

#include <string>

#include "service/audit_log.h"
#include "service/backend.h"
#include "service/secret_hash.h"
#include "service/security_write.h"
#include "service/session_state.h"
#include "text/code_points.h"
#include "service/wrong_code_limiter.h"
#include "store/meta.h"
#include "store/request_field.h"

namespace hesto {
namespace {

constexpr std::string_view kOfficeCodeKey = "office.password";
constexpr std::string_view kSessionUsedKey = "session.used";
constexpr std::size_t kShortestCode = 4;
constexpr std::size_t kLongestCode = 15;

CoreError account_required() {
  return core_error("ACCOUNT_REQUIRED", "أنشئ حساباً أو سجّل الدخول أولاً.");
}

bool code_length_ok(std::string_view code) {
  // Counts code points, not bytes: four Arabic letters take eight bytes in UTF-8 but count as 4
  // and pass.
  std::size_t n = text::code_point_count(code);
  return n >= kShortestCode && n <= kLongestCode;
}

}  // namespace

Status verify_office_password(Backend& backend, std::string_view secret, std::string_view wrong_message) {
  UtcTime now = backend_now(backend);
  // Checked before the code is compared, so during a lockout even the correct code is refused, and
  // the attempt is not recorded.
  if (std::optional<CoreError> refusal = lockout_refusal(backend.session, now)) return *refusal;
  HESTO_TRY_ASSIGN(std::optional<std::string> stored, read_meta(backend.store, kOfficeCodeKey));
  if (!stored) return account_required();
  if (verify_phc_text(*stored, secret)) {
    record_correct_office_code(backend.session);
    return ok_status();
  }
  (void)record_wrong_office_code(backend.session, now);
  return core_error("PASSWORD_INVALID", wrong_message);
}

Result<bool> office_code_exists(Backend& backend) {
  HESTO_TRY_ASSIGN(std::optional<std::string> stored, read_meta(backend.store, kOfficeCodeKey));
  return stored.has_value();
}

Status mark_session_open(Backend& backend) {
  // Written before the session opens, so a failed write returns with the session still closed.
  HESTO_TRY(write_meta(backend.store, kSessionUsedKey, "1"));
  open_session(backend.session);
  return ok_status();
}

Result<std::uint64_t> open_session_after_login(Backend& backend) {
  HESTO_TRY(mark_session_open(backend));
  return backend.session.lock_epoch;
}

Result<nlohmann::json> session_login(Backend& backend, std::string_view password) {
  HESTO_TRY_ASSIGN(bool exists, office_code_exists(backend));
  // Decided before verification, so a device without a code answers ACCOUNT_REQUIRED without
  // consulting the limiter.
  if (!exists) return account_required();
  HESTO_TRY(verify_office_password(backend, password, "الرمز غير صحيح. أعد المحاولة."));
  HESTO_TRY_ASSIGN(std::uint64_t epoch, open_session_after_login(backend));
  return nlohmann::json{{"defaultCode", false}, {"epoch", epoch}};
}

Result<nlohmann::json> office_code_create(Backend& backend, std::string_view code) {
  HESTO_TRY_ASSIGN(bool exists, office_code_exists(backend));
  // Creation never replaces an existing code; that takes `password_change`, which demands the
  // current one.
  if (exists) return core_error("VALIDATION_ERROR", "لهذا الجهاز رمز دخول بالفعل.");
  if (!code_length_ok(code)) return core_error("VALIDATION_ERROR", "رمز المكتب من 4 إلى 15 محرفاً.");
  // Hashed ahead of the writes, so a hashing failure returns with nothing stored.
  HESTO_TRY_ASSIGN(std::string phc, hash_secret(code));
  HESTO_TRY(commit_security_writes(backend, [&]() -> Status {
    HESTO_TRY(write_meta(backend.store, kOfficeCodeKey, phc));
    HESTO_TRY(write_audit(backend, "office.password", "office", "office", nlohmann::json{{"first", true}}));
    return write_meta(backend.store, kSessionUsedKey, "1");
  }));
  // Opened only once the code, its audit entry and the used mark have been committed together; the
  // epoch is read after opening.
  open_session(backend.session);
  return nlohmann::json{{"epoch", backend.session.lock_epoch}};
}

Result<nlohmann::json> password_change(Backend& backend, std::string_view current, std::string_view next) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  // A wrong current code counts towards the same lockout as a failed login.
  HESTO_TRY(verify_office_password(backend, current, "الرمز الحالي غير صحيح."));
  // The new code's length is judged only after the current code is proven, so a request with both
  // wrong reports the current one.
  if (!code_length_ok(next)) return core_error("VALIDATION_ERROR", "الرمز الجديد من 4 إلى 15 محرفاً.");
  HESTO_TRY_ASSIGN(std::string phc, hash_secret(next));
  HESTO_TRY(commit_security_writes(backend, [&]() -> Status {
    HESTO_TRY(write_meta(backend.store, kOfficeCodeKey, phc));
    return write_audit(backend, "office.password", "office", "office", nlohmann::json::object());
  }));
  // Success locks the session, so work resumes only after a login with the new code. A failed
  // commit returns earlier and leaves the session open.
  lock_session(backend.session);
  return nlohmann::json::object();
}

Result<ReplyValue> handle_session_login(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(std::string password, payload_string_field(payload, "password"));
  return session_login(backend, password);
}

Result<ReplyValue> handle_office_code_create(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(std::string code, payload_string_field(payload, "code"));
  return office_code_create(backend, code);
}

Result<ReplyValue> handle_password_change(Backend& backend, const JsonValue& payload) {
  // Read in this order, so a payload lacking both members is refused for `current`.
  HESTO_TRY_ASSIGN(std::string current, payload_string_field(payload, "current"));
  HESTO_TRY_ASSIGN(std::string next, payload_string_field(payload, "next"));
  return password_change(backend, current, next);
}

}  // namespace hesto
