#include "office_data.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "clock/time_text.h"
#include "command_service_port.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "logging/log.h"
#include "media/thumbnail_hook.h"
#include "startup/startup_open.h"
#include "startup/restore_recovery_step.h"
#include "thumbs/thumbnail_service.h"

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
// the command service.
Result<std::shared_ptr<CommandPort>> open_office_data(const std::filesystem::path& data_folder) {
  StartupOpenSeams seams;
  seams.clock = shared_real_clock();
  seams.recover = recover_restore_at_start;
  HESTO_TRY_ASSIGN(std::unique_ptr<Backend> backend, startup_open_database(data_folder, seams));
  install_thumbnail_service(*backend, make_thumbnail_service(backend->file_system));
  auto service = std::make_shared<CommandService>(std::move(backend));
  return std::shared_ptr<CommandPort>(std::make_shared<CommandServicePort>(std::move(service)));
}

}  // namespace

StartupSteps office_startup_steps() {
  StartupSteps steps;
  steps.open_log = open_log_in;
  steps.open_office_data = open_office_data;
  steps.sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
  return steps;
}

}  // namespace hesto
