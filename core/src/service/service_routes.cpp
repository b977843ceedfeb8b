/*
 * Lists the routes of this room as rows that pair an operation name with its guard and steps.
 * payload_steps wraps each handler at compile time, so a row holds no logic of its own. The two
 * mutating operations come first and are marked as such; the others name their guard explicitly.
 * The list is handed out as a view over one constant array.
 */
#include "service/service_routes.h"

#include "service/access_grants.h"
#include "service/audit_log.h"
#include "service/autolock.h"
#include "service/backend.h"
#include "service/bootstrap.h"
#include "service/office_code.h"
#include "service/office_profile.h"
#include "service/office_rules.h"
#include "service/quick_pin.h"

namespace hesto {

namespace {

// Used by audit_list alone, which answers FORBIDDEN to a signed-in caller who has not opened the
// office scope.
inline constexpr RouteGuard kOfficeGuard{true, kScopeOffice};

// session_lock: closes the session whatever its state; never fails.
Result<ReplyValue> handle_session_lock(Backend& backend, const JsonValue&) {
  // Touches only the in-memory session, so the reply is the same empty object on an already locked
  // one.
  lock_session(backend.session);
  return nlohmann::json::object();
}

}  // namespace

std::span<const Route> service_routes() {
  // Static because the returned span only points at the array; a plain local would be gone when
  // the caller reads it. Fields must stay in the order Route declares them, as designated
  // initializers require. With kNoGuard a handler may still refuse a locked session itself, as
  // handle_pin_set does.
  static const Route kRoutes[] = {
    {.name = "office_save", .mutating = true, .steps = payload_steps<apply_office_save>},
    {.name = "rules_accept", .mutating = true, .steps = payload_steps<apply_rules_accept>},
    {.name = "bootstrap", .guard = kNoGuard, .steps = payload_steps<handle_bootstrap>},
    {.name = "session_login", .guard = kNoGuard, .steps = payload_steps<handle_session_login>},
    {.name = "session_login_pin", .guard = kNoGuard, .steps = payload_steps<handle_session_login_pin>},
    {.name = "session_lock", .guard = kNoGuard, .steps = payload_steps<handle_session_lock>},
    {.name = "office_code_create", .guard = kNoGuard, .steps = payload_steps<handle_office_code_create>},
    {.name = "password_change", .guard = kNoGuard, .steps = payload_steps<handle_password_change>},
    {.name = "pin_status", .guard = kNoGuard, .steps = payload_steps<handle_pin_status>},
    {.name = "pin_set", .guard = kNoGuard, .steps = payload_steps<handle_pin_set>},
    {.name = "pin_clear", .guard = kNoGuard, .steps = payload_steps<handle_pin_clear>},
    {.name = "autolock_get", .guard = kNoGuard, .steps = payload_steps<handle_autolock_get>},
    {.name = "autolock_set", .guard = kNoGuard, .steps = payload_steps<handle_autolock_set>},
    {.name = "access_authorize", .guard = kNoGuard, .steps = payload_steps<handle_access_authorize>},
    {.name = "access_status", .guard = kNoGuard, .steps = payload_steps<handle_access_status>},
    {.name = "access_revoke", .guard = kNoGuard, .steps = payload_steps<handle_access_revoke>},
    {.name = "rules_status", .guard = kNoGuard, .steps = payload_steps<handle_rules_status>},
    {.name = "office_get", .guard = kSessionGuard, .steps = payload_steps<handle_office_get>},
    {.name = "audit_list", .guard = kOfficeGuard, .steps = payload_steps<handle_audit_list>},
  };
  return kRoutes;
}

}  // namespace hesto
