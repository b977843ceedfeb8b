// The operations of this build: one row per operation, from its name to the
// code that serves it. An operation whose handler is not built has no row
// and answers UNKNOWN_COMMAND like any unknown name.
#include "service/dispatcher.h"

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
// reader of mutation_inputs.h first. None is built yet; the first one turns
// this into an array of rows like kRoutes.
constexpr std::span<const MutationRoute> kMutationRoutes{};

constexpr BackendRoute kRoutes[] = {
    {"session_lock", kNoGuard, handle_session_lock},
    {"audit_list", kOfficeGuard, handle_audit_list},
};

constexpr DispatchTable kStandardTable{kMutationRoutes, kRoutes, nullptr};

}  // namespace

const DispatchTable& standard_dispatch_table() { return kStandardTable; }

}  // namespace hesto
