// Start-up as the window and the test host share it: settle the data folder,
// open the log and write its start line, then open the office data, retrying a
// busy database. Every failure that start-up cannot get past ends in
// abort_start_up: an ERROR line, an error box, exit code 1.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "command_port.h"
#include "data_folder.h"
#include "base/result.h"

namespace hesto {

enum class MessageBoxLevel { info, warning, error };

// The answer of the office-code prompt of a start-up restore.
struct OfficeCodeAnswer {
  enum class State { Entered, Cancelled, Unavailable };
  State state = State::Unavailable;
  std::string code;  // as typed, when Entered
};

// What start-up needs of its host. The window shows GTK message boxes on the
// main thread; the test host writes to standard error.
class StartupUi {
 public:
  virtual ~StartupUi() = default;
  // Shows a modal box titled "HESTO" with the buttons' own labels and answers
  // the label of the button pressed (empty when the box was closed otherwise).
  virtual std::string show_message_box(MessageBoxLevel level, std::string_view text,
                                       const std::vector<std::string>& buttons) = 0;
  // Ends the process with the code; never returns.
  [[noreturn]] virtual void exit_process(int code) = 0;
  // Asks for the office code in a box titled "HESTO" with the prompt, a
  // hidden text field and the buttons `cancel` then `confirm` (the default).
  // Unavailable when no such box can be shown here.
  virtual OfficeCodeAnswer prompt_office_code(std::string_view prompt, std::string_view confirm,
                                              std::string_view cancel) = 0;
  // Shows the folder in the file manager without waiting for it; the kind
  // name of the failure when the opener could not be started.
  virtual std::optional<std::string> open_folder(const std::filesystem::path& folder);
  // Lets `pause` pass before start-up goes on. The window keeps drawing and
  // answering meanwhile; the default sleeps.
  virtual void wait(std::chrono::seconds pause);
  // Shows how far a long step of start-up has come (`text`, and `fraction`
  // done from 0 to 1), replacing what it showed before, until end_progress.
  // The window shows a box of its own and keeps drawing; the default shows
  // nothing.
  virtual void show_progress(std::string_view text, double fraction);
  virtual void end_progress();
  // Runs a start-up step that may wait on a disk (the photos folder's
  // actions of a start-up box) and returns once it has ended. The window
  // keeps drawing and answering meanwhile, and a close of the window then
  // ends the program as while the data open (running_a_step); the default
  // runs the step in place.
  virtual void run_step(const std::function<void()>& step);
};

// Whether a start-up box (a message box, or the office-code prompt) waits
// for the user's answer now: the page, waiting for the office data, says so
// rather than that the program still works (the refusal of its calls carries
// it, data_opening_body). A box's UI holds a StartupBoxShown while it shows.
bool startup_box_waiting();
class StartupBoxShown {
 public:
  StartupBoxShown();
  ~StartupBoxShown();
  StartupBoxShown(const StartupBoxShown&) = delete;
  StartupBoxShown& operator=(const StartupBoxShown&) = delete;
};

inline constexpr std::string_view kNoDataFolderMessage =
    "تعذر تحديد مجلد بيانات HESTO على هذا الجهاز. راجع الدعم.";
inline constexpr std::string_view kBusyDatabaseMessage = "قاعدة البيانات مشغولة. أعد المحاولة بعد لحظات.";
inline constexpr int kBusyRetries = 3;
inline constexpr std::chrono::seconds kBusyRetryPause{2};

// Writes "start-up stopped: {}" at ERROR, shows the message followed directly
// by the support paragraph in an error box with the one button "إغلاق", and
// ends the process with exit code 1 once the box is closed.
[[noreturn]] void abort_start_up(StartupUi& ui, std::string_view message);

// The first line of every run: "HESTO 1.0.19 starting (linux x86_64, release)".
std::string start_line();

struct StartupSteps {
  // Installs the log file in the given logs folder (already created). An empty
  // function leaves the log on standard error.
  std::function<std::error_code(const std::filesystem::path& logs_folder)> open_log;
  // Opens the office data in the data folder: the command service, or the error
  // that stopped the open.
  std::function<Result<std::shared_ptr<CommandPort>>(const std::filesystem::path& data_folder)>
      open_office_data;
  // Waits between busy retries (injected so tests do not sleep).
  std::function<void(std::chrono::seconds)> sleep;
};

// Decides the data folder (moving an old folder's data when the two differ),
// creates "logs" in it, opens the log, writes the move's outcome line and the
// start line. A HalfDone move shows its warning box; a DatabaseApart move stops
// start-up. Answers the data folder to use.
std::filesystem::path settle_data_folder(StartupUi& ui, const DataFolders& folders,
                                         const StartupSteps& steps);

// Opens the office data until it opens: a busy database is retried silently
// kBusyRetries times kBusyRetryPause apart (steps.sleep) over the whole
// start-up; every failed attempt logs ERROR "start-up: the data could not be
// opened: {code}", is classified, diagnosed for a backup to offer and logged
// WARN "start-up diagnosis: {kind}, restore offered: {true|false}"; any other
// failure shows the failure dialog (startup_failure.h) and carries out the
// choice, after which it opens again. Closing the dialog ends the process
// with exit code 1.
std::shared_ptr<CommandPort> open_office_data_with_retries(StartupUi& ui,
                                                           const std::filesystem::path& data_folder,
                                                           const StartupSteps& steps);

}  // namespace hesto
