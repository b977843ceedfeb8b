/*
 * Carries a start from the choice of the data folder to an open command port, with StartupUi for
 * the boxes and StartupSteps for the work a host plugs in. settle_data_folder has to come first,
 * because it prepares the folder and installs the log that later lines go to.
 * open_office_data_with_retries then loops over opening, diagnosing and carrying out the user's
 * choice until the data open or the process ends. The count of boxes on screen is kept for the
 * whole process and can be read from another thread.
 */
#include "startup.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app_config.h"
#include "backup/restore_rules.h"
#include "base/app_version.h"
#include "arabic_locale.h"
#include "files/folders.h"
#include "files/io_error.h"
#include "logging/log.h"
#include "startup_failure.h"
#include "support_paragraph.h"
#include "updater/start_guard.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {
// The boxes showing now (a box may show while another waits: an error over
// the restore's prompt).
std::atomic<int> startup_boxes_showing{0};
}  // namespace

// The count is atomic, so no lock is needed to ask. An error box over the prompt takes it to 2,
// and the answer stays true until both have gone.
bool startup_box_waiting() { return startup_boxes_showing.load() > 0; }
StartupBoxShown::StartupBoxShown() { startup_boxes_showing.fetch_add(1); }
StartupBoxShown::~StartupBoxShown() { startup_boxes_showing.fetch_sub(1); }


// Starts xdg-open without a shell, so a folder name with spaces or quotes reaches it as one
// argument. An empty result means only that the opener was started; how it ends is not reported.
std::optional<std::string> StartupUi::open_folder(const fs::path& folder) {
  const std::string path = folder.string();
  char program[] = "xdg-open";
  char* const argv[] = {program, const_cast<char*>(path.c_str()), nullptr};
  // The file manager runs in the user's own locale, not the program's.
  std::vector<std::string> environment = launch_environment();
  // These pointers lead into the strings of environment, so that vector must not change once they
  // are taken and must live until the spawn returns. The null pointer ends the list.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno.
  if (const int failed = posix_spawnp(&pid, program, nullptr, nullptr, argv, envp.data()); failed != 0)
    return std::string(IoError{failed}.kind_name());
  // Not waited for; its end is collected in the background.
  std::thread([pid] { (void)waitpid(pid, nullptr, 0); }).detach();
  return std::nullopt;
}

void StartupUi::wait(std::chrono::seconds pause) { std::this_thread::sleep_for(pause); }

void StartupUi::show_progress(std::string_view, double) {}

void StartupUi::end_progress() {}

void StartupUi::run_step(const std::function<void()>& step) { step(); }

// The log line comes before the box, so the reason is on record even if the process is ended while
// the box waits.
void abort_start_up(StartupUi& ui, std::string_view message) {
  write_log_line(LogLevel::ERROR, fmt::format("start-up stopped: {}", message));
  ui.show_message_box(MessageBoxLevel::error, std::string(message) + startup_support_paragraph(),
                      {"إغلاق"});
  ui.exit_process(1);
  std::abort();  // exit_process does not return
}

std::string start_line() {
  return fmt::format("HESTO {} starting ({} {}, {})", app_version(), platform_name(),
                     architecture_name(), build_kind());
}

// Moves the data first, opens the log in the folder the move settled on, and only then writes the
// move's outcome, so that the outcome lands in the log file.
fs::path settle_data_folder(StartupUi& ui, const DataFolders& folders, const StartupSteps& steps) {
  using Kind = DataMoveOutcome::Kind;
  const DataMoveOutcome outcome = migrate_data_folder(folders.old_folder, folders.new_folder);

  // The data folder and every folder made in it are private to the user.
  std::error_code ec = settle_private_data_folder(outcome.folder);
  // ec keeps the first failure and skips the steps after it. The start goes on all the same, with
  // one line on standard error.
  if (!ec) ec = make_private_folder(outcome.folder / "logs");
  if (!ec && steps.open_log) ec = steps.open_log(outcome.folder / "logs");
  if (ec) std::fprintf(stderr, "[hesto] log file unavailable: %s\n", std::string(IoError{ec.value()}.kind_name()).c_str());

  switch (outcome.kind) {
    case Kind::NothingToMove:
      break;
    case Kind::Moved:
      write_log_line(LogLevel::INFO,
                     fmt::format("data moved from Roaming to Local AppData ({} entries)", outcome.entries));
      break;
    case Kind::BothHoldData:
      write_log_line(LogLevel::WARN,
                     "data found in both Roaming and Local AppData: using Local, Roaming left untouched");
      break;
    case Kind::Failed:
      write_log_line(LogLevel::WARN, fmt::format("data could not be moved to Local AppData, using Roaming for now: {}",
                                                 outcome.detail));
      break;
    case Kind::HalfDone:
      write_log_line(LogLevel::ERROR, fmt::format("data move to Local AppData is half done, resumed at the next start: {}",
                                                  outcome.detail));
      ui.show_message_box(MessageBoxLevel::warning,
                          "لم يكتمل نقل بيانات HESTO إلى مجلدها الجديد، فقد لا تظهر بعض الصور والمستندات الآن. "
                          "أغلق البرنامج وافتحه من جديد لإكمال النقل، وإن تكررت هذه الرسالة فراجع الدعم.",
                          {"متابعة"});
      break;
    case Kind::DatabaseApart:
      write_log_line(LogLevel::ERROR,
                     fmt::format("data move to Local AppData left the database apart: {}", outcome.detail));
      abort_start_up(ui,
                     "تعذر إكمال نقل قاعدة بيانات HESTO إلى مجلدها الجديد. أعد تشغيل الجهاز ثم افتح البرنامج، "
                     "وإن تكررت هذه الرسالة فراجع الدعم.");
  }
  write_log_line(LogLevel::INFO, start_line());
  return outcome.folder;
}

std::shared_ptr<CommandPort> open_office_data_with_retries(StartupUi& ui, const fs::path& data_folder,
                                                           const StartupSteps& steps) {
  // Counted over all rounds: once the silent retries are used up, a database that is still busy
  // brings the dialog at once, even after the user chose to try again.
  int busy_retries = 0;
  // Handed by reference to each restore, so wrong office codes add up across rounds of the dialog
  // and their waits keep growing.
  int wrong_codes = 0;
  for (;;) {
    Result<std::shared_ptr<CommandPort>> opened = steps.open_office_data(data_folder);
    if (opened.ok()) return std::move(opened).value();
    StartupFailure failure;
    failure.error = opened.error();
    failure.data_dir = data_folder;
    write_log_line(LogLevel::ERROR, fmt::format("start-up: the data could not be opened: {}", failure.error.code));
    failure.kind = classify_startup_failure(failure.error, data_folder);
    using Kind = StartupFailureKind;
    const bool restorable = failure.kind == Kind::Corrupt || failure.kind == Kind::Missing ||
                            failure.kind == Kind::Unknown || failure.kind == Kind::NewerVersion;
    // No restore is offered that would then be refused.
    const HeldName held =
        restorable ? restore_held_name(data_folder, kStartupRestoreReplaced, real_file_system()) : HeldName::Free;
    failure.restore_refused = held != HeldName::Free;
    failure.refused_at_mount = held == HeldName::Mount;
    if (failure.restore_refused) {
      write_log_line(LogLevel::WARN, "start-up: no restore offered: hesto.sqlite in the data folder is a link or a mount point");
    } else if (failure.kind == Kind::Corrupt || failure.kind == Kind::Missing || failure.kind == Kind::Unknown) {
      // Runs before the dialog, because the offer decides both the dialog's text and its buttons.
      AutomaticBackupSearch search = find_sound_automatic_backup(data_folder, real_clock().wall_now());
      failure.offer = std::move(search.offer);
      failure.unreadable = search.unreadable;
    } else if (failure.kind == Kind::NewerVersion) {
      failure.offer = find_pre_update_copy(data_folder);
    } else if (failure.kind == Kind::DiskFull) {
      failure.free_bytes = free_disk_space(data_folder);
    }
    write_log_line(LogLevel::WARN, fmt::format("start-up diagnosis: {}, restore offered: {}",
                                               startup_failure_kind_name(failure.kind), failure.offer.has_value()));
    // Three retries two seconds apart give another program about six seconds to let go of the
    // database before a box appears.
    if (failure.kind == Kind::Busy && busy_retries < kBusyRetries) {
      ++busy_retries;
      steps.sleep(kBusyRetryPause);
      continue;
    }
    const StartupChoice choice = show_startup_failure_dialog(ui, failure);
    // Each choice but Close ends in a new attempt to open, whether or not its action worked, and a
    // new failure is diagnosed afresh.
    switch (choice) {
      case StartupChoice::Retry:
        break;
      case StartupChoice::OpenFolder:
        if (std::optional<std::string> failed = ui.open_folder(data_folder)) {
          write_log_line(LogLevel::WARN, fmt::format("could not open the data folder: {}", *failed));
        }
        break;
      case StartupChoice::Close:
        write_log_line(LogLevel::INFO, "closed by the user after a start-up failure");
        // An update's guard, when one waits, takes the user's close for
        // what it is: no window comes back.
        signal_program_closed();
        ui.exit_process(1);
        std::abort();  // exit_process does not return; never go on to a restore
      case StartupChoice::NewPhotosFolder:
        (void)start_new_photos_folder_at_start_up(ui, data_folder);
        break;
      case StartupChoice::KeepPhotosFolder:
        (void)keep_photos_folder_at_start_up(ui, data_folder);
        break;
      case StartupChoice::RestoreAutomatic:
      case StartupChoice::RestorePreUpdate:
        // No result comes back: after a successful restore the next round opens the restored data,
        // and after a failure or a cancelled prompt it meets the old fault and shows the dialog
        // again.
        restore_at_start_up(ui, failure.kind, choice, failure.offer, data_folder, wrong_codes);
        break;
    }
  }
}

}  // namespace hesto
