#include "service/command_service.h"

#include <malloc.h>

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "files/atomic_write.h"
#include "service/backend.h"
#include "service/compact_json.h"
#include "service/operation_frame.h"
#include "store/storage_error.h"

namespace hesto {

CommandService::CommandService(std::unique_ptr<Backend> backend)
    : CommandService(std::move(backend), standard_dispatch_table()) {}

CommandService::CommandService(std::unique_ptr<Backend> backend, const DispatchTable& table)
    : backend_(std::move(backend)), table_(&table) {}

CommandService::~CommandService() = default;

LogLevel failure_log_level(std::string_view code) {
  static constexpr std::string_view kUserRefusals[] = {"FORBIDDEN", "DUPLICATE", "SESSION_LOCKED",
                                                       "VALIDATION_ERROR", "VERSION_CONFLICT"};
  for (std::string_view refusal : kUserRefusals) {
    if (code == refusal) return LogLevel::INFO;
  }
  return LogLevel::WARN;
}

void request_database_check(const std::filesystem::path& data_dir) {
  auto written = write_file_atomically(data_dir / "check-database", "a damaged page was met\n");
  if (!written.ok()) {
    write_log_line(LogLevel::WARN, fmt::format("could not ask for a database check at the next start: {}",
                                               written.error().kind_name()));
  }
}

Result<ReplyValue> run_backend_command(Backend& backend, const DispatchTable& table, std::string_view operation,
                                       const JsonValue& payload) {
  Result<ReplyValue> result = dispatch_backend_command(backend, table, operation, payload);
  if (!result.ok() && is_damaged_file_message(result.error().message)) request_database_check(backend.data_dir);
  return result;
}

namespace {

// Step 4 of every operation: one log line for a failure, written with the
// backend mutex let go.
void log_failure(std::string_view operation, const Result<ReplyValue>& result) {
  if (result.ok()) return;
  const CoreError& error = result.error();
  write_log_line(failure_log_level(error.code), fmt::format("command {} failed: {}", log_value(operation), log_value(error.code)));
}

// A long operation can hold a great deal for a moment and free it in pieces:
// the gather before a save holds every folder of a linked tree, a backup its
// buffers. The C library keeps part of what a thread frees for that thread
// alone (its cache of small blocks, which pins the pages they lie on), and
// the pages of stack the thread reached stay with it. The callers' threads
// are a pool that takes each request in turn (256 in the test host), so a
// long operation run on them would leave each pool thread in its turn that
// much larger. It runs on a thread of its own instead, which ends with it
// and takes all of that along; then the freed pages go back to the system
// (all of them in the programs, which keep the C library to one arena:
// shell/src/process_memory.h). When no thread can be had, it runs on the
// caller's.
template <class Operation>
void run_on_own_thread(Operation&& operation) {
  std::exception_ptr thrown;
  std::optional<std::thread> worker;
  try {
    worker.emplace([&] {
      try {
        operation();
      } catch (...) {
        thrown = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    operation();
    return;
  }
  worker->join();
  if (thrown) std::rethrow_exception(thrown);
}

void give_back_freed_memory() { malloc_trim(0); }

}  // namespace

Result<ReplyValue> CommandService::handle_command(std::string_view operation, const nlohmann::json& payload) {
  if (!json_depth_within(payload, kMaxPayloadDepth)) {
    Result<ReplyValue> refused = unwritable_json_error();
    log_failure(operation, refused);
    return refused;
  }
  return handle_command(operation, JsonValue(payload));
}

namespace {

// The backend mutex handed to a long operation.
class MutexAccess final : public BackendAccess {
 public:
  MutexAccess(std::mutex& mutex, Backend& backend) : mutex_(mutex), backend_(backend) {}

 protected:
  void run_locked(const std::function<void(Backend&)>& step) override {
    std::lock_guard lock(mutex_);
    try {
      step(backend_);
    } catch (...) {
      reset_connection(backend_);
      throw;
    }
  }

 private:
  std::mutex& mutex_;
  Backend& backend_;
};

}  // namespace

Result<ReplyValue> CommandService::handle_command(std::string_view operation, const JsonValue& payload) {
  // Every reader and writer of a payload may recurse into it; nothing a page
  // sends nests anywhere near this deep.
  Result<ReplyValue> result = unwritable_json_error();
  bool panicked = false;
  const Route* long_route = find_long_route(*table_, operation);
  bool refused_after_failed_restore = false;
  if (long_route != nullptr) {
    // Long operations are refused while the office data are unusable, as the
    // dispatcher refuses every other operation, unless the route says it
    // still serves then (the diagnostics).
    std::lock_guard lock(backend_mutex_);
    refused_after_failed_restore = backend_->restore_failed && !long_route->serves_after_failed_restore;
  }
  if (refused_after_failed_restore) {
    result = restore_failed_error();
  } else if (long_route != nullptr && json_depth_within(payload, kMaxPayloadDepth)) {
    MutexAccess access(backend_mutex_, *backend_);
    try {
      run_on_own_thread([&] { result = long_route->long_run(access, payload); });
    } catch (...) {
      panicked = true;
      result = internal_error();
    }
    if (!result.ok() && is_damaged_file_message(result.error().message)) {
      access.with_backend([](Backend& backend) { request_database_check(backend.data_dir); });
    }
    give_back_freed_memory();
  } else if (json_depth_within(payload, kMaxPayloadDepth)) {
    std::lock_guard lock(backend_mutex_);
    try {
      result = run_backend_command(*backend_, *table_, operation, payload);
    } catch (...) {
      panicked = true;
      result = internal_error();
      try {
        reset_connection(*backend_);
      } catch (...) {
      }
    }
  }
  if (panicked) {
    write_log_line(LogLevel::ERROR, fmt::format("command {} panicked", log_value(operation)));
    return result;
  }
  log_failure(operation, result);
  return result;
}

}  // namespace hesto
