// The backend dispatcher: the one switch from an operation name to the code
// that serves it.
//
// Design notes.
// - Each subsystem room declares its operations in one place, a list of
//   Route rows (e.g. properties/property_routes.cpp); routing/routing_table.cpp
//   only joins the rooms' lists into the table of this build.
// - Names are compared byte for byte, letter case included. A name that no
//   row serves answers UNKNOWN_COMMAND, whether it is unknown to this build or
//   belongs to a room whose handler is not built: there are no placeholder
//   rows.
// - Every route runs the same steps (route_steps): read the input, check the
//   guard, run the body, then the effects the body queued for after its
//   change. A mutating route (one of kMutatingOperations) runs those steps
//   inside the idempotent transaction frame (operation_frame.h), so its
//   queued effects run only after the commit.
// - A DispatchTable is a value, so tests can serve a table of their own;
//   standard_dispatch_table() is the table of this build.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "service/after_commit.h"
#include "service/long_operation.h"
#include "service/session_state.h"

namespace hesto {

struct Backend;

// The session check the dispatcher makes between reading a route's input and
// running its body, always with the refresh flag.
struct RouteGuard {
  bool session = false;               // require an open session
  std::optional<AccessScope> scope;   // and this grant (needs `session`)
};
inline constexpr RouteGuard kNoGuard{};
inline constexpr RouteGuard kSessionGuard{true, std::nullopt};

// Checks `guard` against the session (require_session_access with refresh);
// no guard passes.
// Requires: the backend mutex is held.
Status check_route_guard(Backend& backend, const RouteGuard& guard);

// The native dialog the shell opens before it hands the operation over (the
// operation receives the chosen place in its payload).
enum class NativeDialog { None, SaveFile, OpenFile, ChooseFolder };

// The steps of one route: reads the input from the payload, checks `guard`,
// runs the body. The body queues on `effects` what must wait for the commit.
// Must not begin, commit or roll back a transaction.
// Requires: the backend mutex is held (and, for a mutating route, the frame's
// transaction is open).
using RouteSteps = Result<ReplyValue> (*)(Backend& backend, const JsonValue& payload, const RouteGuard& guard,
                                          AfterCommit& effects);

// One operation of a room.
struct Route {
  std::string_view name;
  // Runs inside the idempotent frame; must be one of kMutatingOperations.
  bool mutating = false;
  RouteGuard guard = kNoGuard;
  RouteSteps steps = nullptr;  // route_steps<Reader, Body> or payload_steps<Handler>
  NativeDialog dialog = NativeDialog::None;
  // Exists only while the Backend's developer_mode is set.
  bool developer_only = false;
  // A long operation (service/long_operation.h): the command service runs it
  // itself, without the backend mutex, instead of `steps`; the dispatcher
  // never serves it.
  LongOperation long_run = nullptr;
  // A long operation that still runs while the restore-failed flag is set
  // (every other operation is refused then).
  bool serves_after_failed_restore = false;
};

// The steps of a route made of its input reader and its body:
//   Route{.name = "property_archive", .mutating = true,
//         .steps = route_steps<read_property_archive_input, archive_property>}
// `Reader` is Result<Input>(const JsonValue&); the body takes (Backend&,
// Input&&) or, when it queues effects, (Backend&, Input&&, AfterCommit&). A
// reading failure is the answer and neither the guard nor the body runs.
template <auto Reader, auto Body>
Result<ReplyValue> route_steps(Backend& backend, const JsonValue& payload, const RouteGuard& guard,
                               AfterCommit& effects) {
  auto input = Reader(payload);
  if (!input.ok()) return std::move(input).error();
  HESTO_TRY(check_route_guard(backend, guard));
  using Input = decltype(std::move(input).value());
  if constexpr (std::is_invocable_v<decltype(Body), Backend&, Input, AfterCommit&>) {
    return Body(backend, std::move(input).value(), effects);
  } else {
    return Body(backend, std::move(input).value());
  }
}

// The steps of a route whose handler reads its own payload members (each
// required text with payload_string_field, in the listed order) after the
// guard: the input read first is the payload as sent. `Handler` takes
// (Backend&, const JsonValue&) or (Backend&, const JsonValue&, AfterCommit&).
template <auto Handler>
Result<ReplyValue> payload_steps(Backend& backend, const JsonValue& payload, const RouteGuard& guard,
                                 AfterCommit& effects) {
  HESTO_TRY(check_route_guard(backend, guard));
  if constexpr (std::is_invocable_v<decltype(Handler), Backend&, const JsonValue&, AfterCommit&>) {
    return Handler(backend, payload, effects);
  } else {
    return Handler(backend, payload);
  }
}

struct DispatchTable {
  // Every route of the table; names are unique.
  std::vector<Route> routes;
  // Runs each media removal queued on AfterCommit once the change is
  // committed; none while no body can remove media.
  MediaFileRemover remove_media_files = nullptr;
};

// The long operation named `name` in `table`, or null.
const Route* find_long_route(const DispatchTable& table, std::string_view name);

// The table of the rooms' route lists joined in order (a name must appear
// once), with `remover` for the media removals.
DispatchTable join_route_lists(std::initializer_list<std::span<const Route>> lists, MediaFileRemover remover);

// The 17 operations that change the office's data, in their fixed order. The
// front end gives exactly these an operationId.
inline constexpr std::string_view kMutatingOperations[] = {
    "property_save",    "property_archive", "property_restore", "property_remove_archived",
    "client_save",      "deal_close_public", "commission_update", "receipt_create",
    "receipt_correct",  "receipt_printed",  "refund_create",    "deal_relist",
    "office_save",      "rules_accept",     "reminder_set",     "reminder_postpone",
    "reminder_done",
};

// Whether `name` is one of kMutatingOperations (exact comparison).
bool is_mutating_operation(std::string_view name);

// The table of this build: the rooms' lists joined (routing/routing_table.cpp).
const DispatchTable& standard_dispatch_table();

// UNKNOWN_COMMAND "أمر غير معروف لهذا الإصدار من البرنامج.".
CoreError unknown_command_error();

// STORAGE_ERROR answered for every operation while the restore-failed flag
// is set.
CoreError restore_failed_error();

// Serves one operation: refuses everything while the restore-failed flag is
// set, runs a mutating operation with a body through the idempotent frame,
// a route after its guard, and answers UNKNOWN_COMMAND for the rest.
// Requires: the backend mutex is held.
Result<ReplyValue> dispatch_backend_command(Backend& backend, const DispatchTable& table, std::string_view operation,
                                            const JsonValue& payload);

// Runs the steps of the mutating operation `operation` (the frame's step).
// A name without a mutating route in `table` answers UNKNOWN_COMMAND and
// touches nothing.
// Requires: the backend mutex is held and the frame's transaction is open.
Result<ReplyValue> apply_mutation(Backend& backend, const DispatchTable& table, std::string_view operation,
                                  const JsonValue& payload, AfterCommit& effects);

// The route that serves `name` in `table` (developer-only routes only while
// the developer flag is set), or null.
const Route* find_route(const Backend& backend, const DispatchTable& table, std::string_view name);

}  // namespace hesto
