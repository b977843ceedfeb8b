// The hesto_call app command: the one road from the page to every operation of
// the back end.
//
// It opens the native dialog that an operation needs before it can run (where
// to save a backup, a support file or a media copy; which folder receives a
// property's photos; which backup to restore or inspect), writes the chosen
// place into the payload under "path", hands the operation to the command
// service and answers its value, or the error object {code, message} (with
// fieldErrors when the error carries them). A cancelled dialog answers JSON null
// and runs nothing.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "command_port.h"
#include "native_dialogs.h"
#include "base/result.h"

namespace hesto {

inline constexpr std::string_view kInternalMessage =
    "تعذر إكمال العملية. أعد المحاولة، وإذا تكرر ذلك فراجع الدعم.";
inline constexpr std::string_view kDialogRefusedMessage =
    "تعذر استخدام المكان المختار في النافذة. اختر ملفاً أو مجلداً على هذا الجهاز ثم أعد المحاولة.";

// The error object of a failed operation: "code", "message", and "fieldErrors"
// when the error names fields. Keys in ascending byte order.
ReplyValue error_object(const CoreError& error);

class HestoCall {
 public:
  // `today` gives the office's date as "%Y-%m-%d" for the default file names.
  HestoCall(NativeDialogs& dialogs, std::function<std::string()> today);

  HestoCall(const HestoCall&) = delete;
  HestoCall& operator=(const HestoCall&) = delete;

  struct Answer {
    bool failed = false;   // the value is an error object
    ReplyValue value;      // the operation's value, or the error object
  };

  // The whole app command: run_command_blocking, with any exception that
  // escapes it logged at ERROR as "command {} panicked" and answered as
  // INTERNAL. Blocks while a dialog is open; call it on a worker thread.
  Answer call(CommandPort& service, std::string_view operation, JsonValue payload);

  // Opens the operation's dialog (if any), applies the path gate of
  // backup_restore and backup_inspect, fills "path" and calls handle_command.
  // Holds no lock while a dialog is open.
  Result<ReplyValue> run_command_blocking(CommandPort& service, std::string_view operation,
                                          JsonValue payload);

  // The backup file last chosen in the dialog of backup_inspect, if any.
  std::optional<std::string> last_inspected_backup();

 private:
  // True when backup_restore or backup_inspect may use the given path without
  // a dialog.
  bool path_gate_accepts(CommandPort& service, std::string_view operation, const std::string& given);

  NativeDialogs& dialogs_;
  std::function<std::string()> today_;
  std::mutex last_inspected_mutex_;
  std::optional<std::string> last_inspected_backup_;  // guarded by last_inspected_mutex_
};

}  // namespace hesto
