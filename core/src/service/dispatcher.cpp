#include "service/dispatcher.h"

#include <algorithm>

#include "service/backend.h"
#include "service/operation_frame.h"

namespace hesto {

CoreError unknown_command_error() {
  return core_error("UNKNOWN_COMMAND", "أمر غير معروف لهذا الإصدار من البرنامج.");
}

CoreError restore_failed_error() {
  return core_error("STORAGE_ERROR",
                    "قاعدة البيانات غير متاحة بعد تعذر الاسترجاع. أغلق البرنامج وراجع الدعم قبل أي تعديل.");
}

bool is_mutating_operation(std::string_view name) {
  return std::find(std::begin(kMutatingOperations), std::end(kMutatingOperations), name) !=
         std::end(kMutatingOperations);
}

namespace {

const MutationRoute* find_mutation(const DispatchTable& table, std::string_view name) {
  for (const MutationRoute& route : table.mutations) {
    if (route.name == name && route.apply != nullptr) return &route;
  }
  return nullptr;
}

const BackendRoute* find_route(const Backend& backend, const DispatchTable& table, std::string_view name) {
  for (const BackendRoute& route : table.routes) {
    if (route.name != name || route.handler == nullptr) continue;
    if (route.developer_only && !backend.developer_mode) return nullptr;
    return &route;
  }
  return nullptr;
}

}  // namespace

Result<ReplyValue> apply_mutation(Backend& backend, const DispatchTable& table, std::string_view operation,
                                  const JsonValue& payload, MediaRemovalList& media_removals) {
  const MutationRoute* route = is_mutating_operation(operation) ? find_mutation(table, operation) : nullptr;
  if (route == nullptr) return unknown_command_error();
  return route->apply(backend, payload, media_removals);
}

Result<ReplyValue> dispatch_backend_command(Backend& backend, const DispatchTable& table, std::string_view operation,
                                            const JsonValue& payload) {
  if (backend.restore_failed) return restore_failed_error();

  if (is_mutating_operation(operation)) {
    if (find_mutation(table, operation) == nullptr) return unknown_command_error();
    return run_idempotent_frame(backend, table, operation, payload);
  }

  const BackendRoute* route = find_route(backend, table, operation);
  if (route == nullptr) return unknown_command_error();
  if (route->guard.session) HESTO_TRY(require_session_access(backend, route->guard.scope, /*refresh=*/true));
  return route->handler(backend, payload);
}

}  // namespace hesto
