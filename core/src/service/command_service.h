// The one door of the back end: every operation that the front end asks for
// arrives here as an operation name and a JSON payload.
//
// The shell's AppState shares one CommandService between all app-command
// workers. handle_command is safe to call from several threads at once: the
// backend mutex serialises every step on the Backend.
//
// Lock order: the backup lock (when an operation takes it) before the backend
// mutex, never the reverse. The log writer's lock is taken only after the
// backend mutex has been let go.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "service/dispatcher.h"
#include "base/result.h"

namespace hesto {

struct Backend;

class CommandService {
 public:
  // Takes ownership of the Backend built by the start-up open and serves the
  // operations of this build.
  explicit CommandService(std::unique_ptr<Backend> backend);
  // The same, serving the operations of `table`, which must outlive the
  // service (tests serve small tables of their own).
  CommandService(std::unique_ptr<Backend> backend, const DispatchTable& table);
  ~CommandService();

  CommandService(const CommandService&) = delete;
  CommandService& operator=(const CommandService&) = delete;

  // Runs one operation. The name is compared byte for byte; the payload is any
  // JSON value (operations read it as an object), best read by parse_json so
  // that its members keep the order of the page's text. A failure is logged
  // once as "command {} failed: {}" with the error's code and answered
  // unchanged. A payload nested deeper than kMaxPayloadDepth answers
  // VALIDATION_ERROR before anything runs. A C++ exception never leaves:
  // outside the mutating operations' frame (which answers it itself) it is
  // logged ERROR "command {} panicked", the connection is taken out of any
  // transaction the operation had begun, and INTERNAL is answered.
  // The answer's objects list their keys in ascending byte order.
  Result<ReplyValue> handle_command(std::string_view operation, const JsonValue& payload);

  // The same for a payload held in the key-ordered value type (its members
  // are then read in key order).
  Result<ReplyValue> handle_command(std::string_view operation, const nlohmann::json& payload);

  // Runs `fn(Backend&)` with the backend mutex held and answers its result,
  // for the shell's steps that need the Backend outside an operation (the
  // media scheme's session check) and for tests.
  template <class Fn>
  decltype(auto) with_backend(Fn&& fn) {
    std::lock_guard lock(backend_mutex_);
    return std::forward<Fn>(fn)(*backend_);
  }

 private:
  std::mutex backend_mutex_;
  std::unique_ptr<Backend> backend_;  // guarded by backend_mutex_
  const DispatchTable* table_;
};

// Serves an operation that the service does not run itself: dispatches it
// and, when it failed with the damaged-file message of storage_error, asks
// for a database check at the next start. The answer is never changed.
// Requires: the backend mutex is held.
Result<ReplyValue> run_backend_command(Backend& backend, const DispatchTable& table, std::string_view operation,
                                       const JsonValue& payload);

// Writes the check-database marker ("check-database" in `data_dir`, holding
// "a damaged page was met\n") atomically, so that the next start runs a full
// integrity check. A failure only logs WARN "could not ask for a database
// check at the next start: {}" with the kind of the failure.
void request_database_check(const std::filesystem::path& data_dir);

// INFO for FORBIDDEN, DUPLICATE, SESSION_LOCKED, VALIDATION_ERROR and
// VERSION_CONFLICT (refusals the user can act on), WARN for every other code.
LogLevel failure_log_level(std::string_view code);

}  // namespace hesto
