#include "office_data.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "backup/auto_backup.h"
#include "clock/time_text.h"
#include "command_service_port.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "service/operation_log.h"
#include "store/store_open.h"
#include "logging/log.h"
#include "media/media_startup.h"
#include "media/thumbnail_hook.h"
#include "thumbs/thumbnail_service.h"
#include "thumbs/thumbnail_store.h"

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

// Opens "hesto.sqlite" in the data folder (creating and migrating it as
// needed), builds the Backend around it, runs the media store's start-up
// clean-up and the thumbnail sweep, installs the thumbnail store behind the
// media hook, prunes old operation results, hands the Backend to the
// command service and, when asked, starts the automatic backups.
Result<std::shared_ptr<CommandPort>> open_office_data(const std::filesystem::path& data_folder,
                                                      AutoBackups auto_backups) {
  HESTO_TRY_ASSIGN(Connection store, open_store(data_folder / "hesto.sqlite"));
  auto backend = std::make_unique<Backend>(std::move(store), data_folder, shared_real_clock());
  open_media_store(*backend);
  sweep_thumbnails(backend->store, backend->media_root, backend->fs());
  install_thumbnail_service(*backend, make_thumbnail_service(backend->file_system));
  if (Result<std::int64_t> pruned = prune_operation_results(*backend); !pruned.ok()) {
    write_log_line(LogLevel::WARN, fmt::format("could not prune old operation results: {}", pruned.error().code));
  }
  auto service = std::make_shared<CommandService>(std::move(backend));
  if (auto_backups == AutoBackups::Run) start_auto_backup_worker(data_folder, service);
  return std::shared_ptr<CommandPort>(std::make_shared<CommandServicePort>(std::move(service)));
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
