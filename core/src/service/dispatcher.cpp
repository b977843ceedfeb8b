/*
 * Routes an operation name to the steps that serve it. Mutating names go through the idempotent
 * frame, which gets its work done by `apply_mutation`; other names run their steps directly and
 * then their queued effects. Both paths look rows up with `find_route`, and a name without a
 * usable row ends in the same unknown-command answer.
 */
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

Status check_route_guard(Backend& backend, const RouteGuard& guard) {
  // `scope` is looked at only when `session` is set; a guard with a scope alone passes unchecked.
  if (!guard.session) return ok_status();
  return require_session_access(backend, guard.scope, /*refresh=*/true);
}

const Route* find_route(const Backend& backend, const DispatchTable& table, std::string_view name) {
  for (const Route& route : table.routes) {
    // Rows without `steps`, such as long operations, are passed over, so their names count as
    // unknown here.
    if (route.name != name || route.steps == nullptr) continue;
    // Outside developer mode the row is reported as absent, so the caller cannot tell it from an
    // unknown name.
    if (route.developer_only && !backend.developer_mode) return nullptr;
    return &route;
  }
  return nullptr;
}

DispatchTable join_route_lists(std::initializer_list<std::span<const Route>> lists, MediaFileRemover remover) {
  DispatchTable table;
  // Rows are copied in list order and duplicates are not detected; `find_route` would serve the
  // first usable one.
  for (std::span<const Route> list : lists) table.routes.insert(table.routes.end(), list.begin(), list.end());
  table.remove_media_files = remover;
  return table;
}

namespace {

const Route* find_mutation(const Backend& backend, const DispatchTable& table, std::string_view name) {
  if (!is_mutating_operation(name)) return nullptr;
  const Route* route = find_route(backend, table, name);
  // The fixed name list and the row's own flag must agree, otherwise the operation is not served
  // as a mutation.
  return route != nullptr && route->mutating ? route : nullptr;
}

}  // namespace

Result<ReplyValue> apply_mutation(Backend& backend, const DispatchTable& table, std::string_view operation,
                                  const JsonValue& payload, AfterCommit& effects) {
  const Route* route = find_mutation(backend, table, operation);
  if (route == nullptr) return unknown_command_error();
  return route->steps(backend, payload, route->guard, effects);
}

Result<ReplyValue> dispatch_backend_command(Backend& backend, const DispatchTable& table, std::string_view operation,
                                            const JsonValue& payload) {
  if (backend.restore_failed) return restore_failed_error();

  if (is_mutating_operation(operation)) {
    // Looked up before the frame is entered, so a listed name without a route never reaches it.
    if (find_mutation(backend, table, operation) == nullptr) return unknown_command_error();
    return run_idempotent_frame(backend, table, operation, payload);
  }

  const Route* route = find_route(backend, table, operation);
  // A row flagged mutating but missing from the fixed list is refused here, since running it would
  // bypass the frame.
  if (route == nullptr || route->mutating) return unknown_command_error();
  AfterCommit effects;
  Result<ReplyValue> answer = route->steps(backend, payload, route->guard, effects);
  // Outside a transaction the change, if any, is already in place.
  if (answer.ok()) effects.run(backend, table.remove_media_files);
  return answer;
}

}  // namespace hesto
