// The app commands: the five names the page may invoke, each with a JSON
// object of named arguments, and their answers.
//
//   hesto_call            {command, payload}  the operation's value or {code, message}
//   hesto_exit            {}                  null; the host then ends with exit code 0
//   hesto_update_check    {}                  fails with the updater's refusal text
//   hesto_update_install  {}                  fails with the updater's refusal text
//   hesto_selftest_report {steps: [...]}      null
//
// Both hosts carry an invocation as POST /ipc/<name> with the arguments as the
// JSON body and answer it with 200 and the answer's JSON text; a failed answer
// also carries the header "X-Hesto-Failed: 1" so that the page's transport
// rejects with the answer instead of resolving with it. The shell's own
// refusals (unknown name, invalid argument, office data not open yet) are
// failed answers whose value is an English text.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command_port.h"
#include "hesto_call.h"
#include "native_dialogs.h"

namespace hesto {

inline constexpr std::string_view kFailedHeader = "X-Hesto-Failed";
inline constexpr std::string_view kUpdateUnavailableMessage =
    "تعذر التحقق من وجود تحديث الآن. أعد المحاولة لاحقاً.";

struct AppCommandAnswer {
  bool failed = false;
  nlohmann::json value;
  bool exit_requested = false;  // hesto_exit: end the process once the answer is sent

  // The body to send: the value's JSON text (UTF-8, not escaped).
  std::string body() const;
};

// The application state: one shared pointer to the command service, put in
// place once the office data are open. Readable from any thread.
class AppState {
 public:
  // Keeps the first service handed over; a later one is dropped.
  void manage(std::shared_ptr<CommandPort> service);
  // The service, or null while start-up is still opening the office data.
  std::shared_ptr<CommandPort> service() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<CommandPort> service_;  // guarded by mutex_
};

class AppCommands {
 public:
  AppCommands(AppState& state, NativeDialogs& dialogs, std::function<std::string()> today);

  // True for the five app-command names (compared byte for byte).
  static bool is_app_command(std::string_view name);

  // Runs one invocation with its JSON body text (an empty body counts as {}).
  // May block on a dialog or a long operation: call it on a worker thread,
  // never on the GTK main thread.
  AppCommandAnswer invoke(std::string_view name, std::string_view body);

 private:
  AppState& state_;
  HestoCall hesto_call_;
};

}  // namespace hesto
