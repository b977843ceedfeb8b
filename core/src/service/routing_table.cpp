// The operations of this build: one row per operation, from its name to the
// code that serves it. An operation whose handler is not built has no row
// and answers UNKNOWN_COMMAND like any unknown name.
#include "service/dispatcher.h"

#include "devseed/demo_data.h"
#include "media/media_item.h"
#include "properties/property_operations.h"
#include "service/audit_log.h"
#include "service/backend.h"
#include "service/mutation_inputs.h"

namespace hesto {

namespace {

inline constexpr RouteGuard kOfficeGuard{true, kScopeOffice};

// session_lock: closes the session whatever its state; never fails.
Result<ReplyValue> handle_session_lock(Backend& backend, const JsonValue&) {
  lock_session(backend.session);
  return nlohmann::json::object();
}

// The mutating operations with a body, each reading its input with the
// reader of mutation_inputs.h first.
constexpr MutationRoute kMutationRoutes[] = {
    {"property_save", apply_property_save},
    {"property_archive", apply_property_archive},
    {"property_restore", apply_property_restore},
    {"property_remove_archived", apply_property_remove_archived},
};

constexpr BackendRoute kRoutes[] = {
    {"session_lock", kNoGuard, handle_session_lock},
    {"audit_list", kOfficeGuard, handle_audit_list},
    {"properties_list", kNoGuard, handle_properties_list},
    {"properties_list_compact", kNoGuard, handle_properties_list_compact},
    {"properties_search", kNoGuard, handle_properties_search},
    {"property_editor", kNoGuard, handle_property_editor},
    {"property_owner", kNoGuard, handle_property_owner},
    {"property_prices", kNoGuard, handle_property_prices},
    {"dev_seed_demo", kNoGuard, handle_dev_seed_demo, /*developer_only=*/true},
    {"dev_seed_scenarios", kNoGuard, handle_dev_seed_scenarios, /*developer_only=*/true},
};

constexpr DispatchTable kStandardTable{kMutationRoutes, kRoutes, remove_media_files};

}  // namespace

const DispatchTable& standard_dispatch_table() { return kStandardTable; }

}  // namespace hesto
