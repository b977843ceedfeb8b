#include "startup.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "app_config.h"
#include "files/io_error.h"
#include "logging/log.h"
#include "support_paragraph.h"

namespace fs = std::filesystem;

namespace hesto {

void abort_start_up(StartupUi& ui, std::string_view message) {
  write_log_line(LogLevel::ERROR, fmt::format("start-up stopped: {}", message));
  ui.show_message_box(MessageBoxLevel::error, std::string(message) + startup_support_paragraph(),
                      {"إغلاق"});
  ui.exit_process(1);
  std::abort();  // exit_process does not return
}

std::string start_line() {
  return fmt::format("HESTO {} starting ({} {}, {})", kAppVersion, platform_name(),
                     architecture_name(), build_kind());
}

fs::path settle_data_folder(StartupUi& ui, const DataFolders& folders, const StartupSteps& steps) {
  using Kind = DataMoveOutcome::Kind;
  const DataMoveOutcome outcome = migrate_data_folder(folders.old_folder, folders.new_folder);

  // The data folder and every folder made in it are private to the user.
  std::error_code ec = settle_private_data_folder(outcome.folder);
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
  int busy_retries = 0;
  for (;;) {
    Result<std::shared_ptr<CommandPort>> opened = steps.open_office_data(data_folder);
    if (opened.ok()) return std::move(opened).value();
    const CoreError& error = opened.error();
    if (error.message == kBusyDatabaseMessage && busy_retries < kBusyRetries) {
      ++busy_retries;
      steps.sleep(kBusyRetryPause);
      continue;
    }
    abort_start_up(ui, error.message);
  }
}

}  // namespace hesto
