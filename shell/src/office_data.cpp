#include "office_data.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "backup/auto_backup.h"
#include "clock/time_text.h"
#include "command_service_port.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "logging/log.h"
#include "media/thumbnail_hook.h"
#include "startup/startup_open.h"
#include "startup/restore_recovery_step.h"
#include "thumbs/thumbnail_service.h"
#include "updater/start_guard.h"

namespace hesto {

std::string office_today() { return office_today_text(); }

namespace {

std::error_code open_log_in(const std::filesystem::path& logs_folder) {
  LogFile file;
  file.logs_folder = logs_folder;
  IoStatus opened = open_log_file(file);
  if (!opened) return {opened.error().code, std::system_category()};
  *lock_logger() = std::move(file);
  return {};
}

// Opens the office data through the start-up checks (startup_open.h),
// installs the thumbnail store behind the media hook, and hands the Backend to
// the command service and, when asked, starts the automatic backups.
Result<std::shared_ptr<CommandPort>> open_office_data(const std::filesystem::path& data_folder,
                                                      AutoBackups auto_backups) {
  StartupOpenSeams seams;
  seams.clock = shared_real_clock();
  seams.recover = recover_restore_at_start;
  // From the upgrade on, an update's guard may not put an older program
  // back over these data on a close.
  seams.upgrade_begins = note_office_data_upgrade;
  HESTO_TRY_ASSIGN(std::unique_ptr<Backend> backend, startup_open_database(data_folder, seams));
  install_thumbnail_service(*backend, make_thumbnail_service(backend->file_system));
  auto service = std::make_shared<CommandService>(std::move(backend));
  if (auto_backups == AutoBackups::Run) start_auto_backup_worker(data_folder, service);
  // The property list is read and folded before the page first asks for it.
  auto property_cache = std::make_unique<PropertyCacheThread>(service);
  return std::shared_ptr<CommandPort>(std::make_shared<CommandServicePort>(std::move(service), std::move(property_cache)));
}

}  // namespace

StartupSteps office_startup_steps(AutoBackups auto_backups) {
  StartupSteps steps;
  steps.open_log = open_log_in;
  steps.open_office_data = [auto_backups](const std::filesystem::path& data_folder) {
    return open_office_data(data_folder, auto_backups);
  };
  steps.sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
  return steps;
}

}  // namespace hesto
