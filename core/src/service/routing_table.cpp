// The operations of this build: one row per operation, from its name to the
// code that serves it. An operation whose handler is not built has no row
// and answers UNKNOWN_COMMAND like any unknown name.
#include "service/dispatcher.h"

#include "deals/deal_operations.h"
#include "devseed/demo_data.h"
#include "media/media_item.h"
#include "properties/property_operations.h"
#include "service/audit_log.h"
#include "service/backend.h"
#include "service/access_grants.h"
#include "service/autolock.h"
#include "service/bootstrap.h"
#include "service/mutation_inputs.h"
#include "service/office_code.h"
#include "service/office_profile.h"
#include "service/office_rules.h"
#include "service/quick_pin.h"

namespace hesto {

namespace {

// Used by audit_list alone. A signed-in caller without the office scope is answered FORBIDDEN
// there, before any audit row is returned.
inline constexpr RouteGuard kOfficeGuard{true, kScopeOffice};

// session_lock: closes the session whatever its state; never fails.
Result<ReplyValue> handle_session_lock(Backend& backend, const JsonValue&) {
  // Works on the in-memory session and writes nothing to the store, so locking a session that is
  // already locked gives the same empty object.
  lock_session(backend.session);
  return nlohmann::json::object();
}

// Adapter for read_then_run, which hands the body what the reader produced. The reader's struct
// wraps the real input in `input`, while close_public_deal takes that inner value, so this unwraps
// it. The other rows need no adapter because their bodies take the reader's result directly.
Result<ReplyValue> close_body(Backend& b, const DealClosePublicInput& in) { return close_public_deal(b, in.input); }

// The mutating operations with a body, each reading its whole input first.
constexpr MutationRoute kMutationRoutes[] = {
    {"office_save", apply_office_save},
    {"rules_accept", apply_rules_accept},
    {"property_save", apply_property_save},
    {"property_archive", apply_property_archive},
    {"property_restore", apply_property_restore},
    {"property_remove_archived", apply_property_remove_archived},
    {"deal_close_public", read_then_run<read_deal_close_public_input, close_body>},
    {"commission_update", read_then_run<read_commission_update_input, update_commission>},
    {"receipt_create", read_then_run<read_receipt_create_input, create_receipt>},
    {"receipt_correct", read_then_run<read_receipt_correct_input, correct_receipt>},
    {"receipt_printed", read_then_run<read_receipt_printed_input, record_receipt_print>},
    {"refund_create", read_then_run<read_refund_create_input, create_refund>},
    {"deal_relist", read_then_run<read_deal_relist_input, relist_deal>},
};

// kNoGuard means that the table itself checks nothing, not that the operation is open to a locked
// session. pin_set and autolock_get, for example, answer SESSION_LOCKED from their own handlers.
// The place of the check decides which error wins: autolock_set reads `minutes` first, so
// {"minutes":5.5} on a locked session is a VALIDATION_ERROR. Moving such a row to kSessionGuard
// would change that answer.
constexpr BackendRoute kRoutes[] = {
    {"bootstrap", kNoGuard, handle_bootstrap},
    {"session_login", kNoGuard, handle_session_login},
    {"session_login_pin", kNoGuard, handle_session_login_pin},
    {"session_lock", kNoGuard, handle_session_lock},
    {"office_code_create", kNoGuard, handle_office_code_create},
    {"password_change", kNoGuard, handle_password_change},
    {"pin_status", kNoGuard, handle_pin_status},
    {"pin_set", kNoGuard, handle_pin_set},
    {"pin_clear", kNoGuard, handle_pin_clear},
    {"autolock_get", kNoGuard, handle_autolock_get},
    {"autolock_set", kNoGuard, handle_autolock_set},
    {"access_authorize", kNoGuard, handle_access_authorize},
    {"access_status", kNoGuard, handle_access_status},
    {"access_revoke", kNoGuard, handle_access_revoke},
    {"rules_status", kNoGuard, handle_rules_status},
    {"office_get", kSessionGuard, handle_office_get},
    {"audit_list", kOfficeGuard, handle_audit_list},
    {"properties_list", kNoGuard, handle_properties_list},
    {"properties_list_compact", kNoGuard, handle_properties_list_compact},
    {"properties_search", kNoGuard, handle_properties_search},
    {"property_editor", kNoGuard, handle_property_editor},
    {"property_owner", kNoGuard, handle_property_owner},
    {"property_prices", kNoGuard, handle_property_prices},
    {"deals_list", kNoGuard, handle_deals_list},
    {"deal_get", kNoGuard, handle_deal_get},
    {"dev_seed_demo", kNoGuard, handle_dev_seed_demo, /*developer_only=*/true},
    {"dev_seed_scenarios", kNoGuard, handle_dev_seed_scenarios, /*developer_only=*/true},
};

// Joins both lists with remove_media_files, which is passed as a function of its own and has no
// operation name. The arrays are at namespace scope, so they exist as long as the table that
// refers to them; local arrays could not be used this way.
constexpr DispatchTable kStandardTable{kMutationRoutes, kRoutes, remove_media_files};

}  // namespace

// The table is a compile-time constant, so it is ready before any dynamic initialization runs, and
// callers may keep the reference for the life of the program.
const DispatchTable& standard_dispatch_table() { return kStandardTable; }

}  // namespace hesto
