// The backend dispatcher: the one switch from an operation name to the code
// that serves it.
//
// Design notes.
// - Names are compared byte for byte, letter case included. A name that no
//   table row serves answers UNKNOWN_COMMAND, whether it is unknown to this
//   build or belongs to a room whose handler is not built: there are no
//   placeholder rows.
// - The 17 mutating operations (kMutatingOperations) run inside the
//   idempotent transaction frame (operation_frame.h); their rows are
//   MutationRoutes whose `apply` reads the whole input first and then runs the
//   body, which checks the session itself. Every other operation is a
//   BackendRoute: its guard (if any) is checked here first, then the handler
//   reads its payload members in the listed order and runs.
// - A DispatchTable is a value, so tests can serve a table of their own;
//   standard_dispatch_table() is the table of this build. Adding an operation
//   is one row in routing_table.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "service/long_operation.h"
#include "service/session_state.h"
#include "store/result.h"

namespace hesto {

struct Backend;

// Ids of media whose stored files must go once the running change has been
// committed. Owned by the frame; dropped unused when the change fails.
using MediaRemovalList = std::vector<std::string>;

// Reads the input of one mutating operation from the payload and runs its
// body inside the frame's open transaction. Must not begin, commit or roll
// back a transaction.
// Requires: the backend mutex is held.
using MutationBody = Result<ReplyValue> (*)(Backend& backend, const JsonValue& payload,
                                                MediaRemovalList& media_removals);

// Serves one operation of the routing table: reads its payload members (each
// required text with payload_string_field, in the listed order), then runs.
// Requires: the backend mutex is held.
using RouteHandler = Result<ReplyValue> (*)(Backend& backend, const JsonValue& payload);

// The session check the dispatcher makes before a route's handler, always
// with the refresh flag.
struct RouteGuard {
  bool session = false;               // require an open session
  std::optional<AccessScope> scope;   // and this grant (needs `session`)
};
inline constexpr RouteGuard kNoGuard{};
inline constexpr RouteGuard kSessionGuard{true, std::nullopt};

struct BackendRoute {
  std::string_view name;
  RouteGuard guard;
  RouteHandler handler;
  // Exists only while the Backend's developer_mode is set.
  bool developer_only = false;
};

struct MutationRoute {
  std::string_view name;  // one of kMutatingOperations
  MutationBody apply;
};

// The MutationBody of an operation made of its input reader (mutation_inputs.h)
// and its body, so that a row reads
//   {"property_archive", read_then_run<read_property_archive_input, archive_property>},
// The body takes (Backend&, Input&&) or, when it removes media,
// (Backend&, Input&&, MediaRemovalList&). A reading failure is the answer and
// no body runs.
template <auto Reader, auto Body>
Result<ReplyValue> read_then_run(Backend& backend, const JsonValue& payload, MediaRemovalList& media_removals) {
  auto input = Reader(payload);
  if (!input.ok()) return std::move(input).error();
  using Input = decltype(std::move(input).value());
  if constexpr (std::is_invocable_v<decltype(Body), Backend&, Input, MediaRemovalList&>) {
    return Body(backend, std::move(input).value(), media_removals);
  } else {
    return Body(backend, std::move(input).value());
  }
}

// Removes the stored file of one media id (and its thumbnails), or queues it
// for a later removal; never fails.
using MediaFileRemover = void (*)(const std::filesystem::path& media_root, std::string_view media_id);

struct DispatchTable {
  std::span<const MutationRoute> mutations;
  std::span<const BackendRoute> routes;
  // Run by the frame for each id of the removal list after a commit; none
  // while no body can remove media.
  MediaFileRemover remove_media_files = nullptr;
  // Operations the command service runs itself, letting the backend mutex go
  // between their steps; never handed to dispatch_backend_command.
  std::span<const LongRoute> long_routes = {};
};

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

// The table of this build (routing_table.cpp).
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

// Reads the input of the mutating operation `operation` and runs its body
// (the frame's step; see MutationBody). A name without a body in `table`
// answers UNKNOWN_COMMAND and touches nothing.
// Requires: the backend mutex is held and the frame's transaction is open.
Result<ReplyValue> apply_mutation(Backend& backend, const DispatchTable& table, std::string_view operation,
                                  const JsonValue& payload, MediaRemovalList& media_removals);

}  // namespace hesto
