#include "office_data.h"

#include <chrono>
#include <thread>

#include "clock/time_text.h"
#include "logging/log.h"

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

}  // namespace

StartupSteps office_startup_steps() {
  StartupSteps steps;
  steps.open_log = open_log_in;
  steps.open_office_data = [](const std::filesystem::path&) -> Result<std::shared_ptr<CommandPort>> {
    // This build has no command service yet: the app commands refuse hesto_call.
    return std::shared_ptr<CommandPort>();
  };
  steps.sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
  return steps;
}

}  // namespace hesto
