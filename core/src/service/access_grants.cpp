/*
 * Grants, reports and withdraws access to protected sections, with the grants kept in the
 * backend's session. Finance-type scopes share one expiry time, while other scopes are stored by
 * their text without a time. The handlers read the payload fields and pass them on, so a malformed
 * field is answered before the session check in the function they call.
 */
#include "service/access_grants.h"

#include <string>

#include "service/backend.h"
#include "service/office_code.h"
#include "service/session_state.h"
#include "store/request_field.h"

namespace hesto {

Result<nlohmann::json> access_authorize(Backend& backend, std::string_view password, std::string_view scope) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  if (!is_valid_access_scope(scope)) return core_error("VALIDATION_ERROR", "نطاق الإذن غير معروف.");
  HESTO_TRY(verify_office_password(backend, password, "الرمز غير صحيح. لم يُفتح القسم."));
  SessionState& session = backend.session;
  if (is_finance_scope(scope)) {
    // A repeated success restarts the full lifetime from now rather than adding to what is left.
    session.finance_grant_until = backend_now(backend) + kFinanceGrantLifetime;
  } else {
    session.open_scopes.emplace(scope);
  }
  return nlohmann::json{{"epoch", session.lock_epoch}};
}

Result<nlohmann::json> access_status(Backend& backend, std::string_view scope) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  const SessionState& session = backend.session;
  // The optional is tested before it is read. The comparison is strict: a grant until 12:10:00 is
  // already gone at 12:10:00.
  bool granted = is_finance_scope(scope) && session.finance_grant_until &&
                 backend_now(backend) < *session.finance_grant_until;
  return nlohmann::json{{"granted", granted}};
}

void access_revoke(Backend& backend, std::string_view scope) {
  SessionState& session = backend.session;
  if (scope == kScopeFinance) session.finance_grant_until.reset();
  // Erasing only after a successful find makes revoking a scope that is not open do nothing.
  if (auto it = session.open_scopes.find(scope); it != session.open_scopes.end()) {
    session.open_scopes.erase(it);
  }
}

Result<ReplyValue> handle_access_authorize(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(std::string password, payload_string_field(payload, "password"));
  HESTO_TRY_ASSIGN(std::string scope, payload_string_field(payload, "scope"));
  return access_authorize(backend, password, scope);
}

Result<ReplyValue> handle_access_status(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(std::string scope, payload_string_field(payload, "scope"));
  return access_status(backend, scope);
}

Result<ReplyValue> handle_access_revoke(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(std::string scope, payload_string_field(payload, "scope"));
  access_revoke(backend, scope);
  return nlohmann::json::object();
}

}  // namespace hesto
