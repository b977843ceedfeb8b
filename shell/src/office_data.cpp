#include "office_data.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace hesto {

std::string office_today() {
  // Asia/Baghdad has kept UTC+3 without daylight saving time since 2007.
  const std::time_t now = std::time(nullptr) + 3 * 3600;
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

StartupSteps office_startup_steps() {
  StartupSteps steps;
  steps.open_office_data = [](const std::filesystem::path&) -> Result<std::shared_ptr<CommandPort>> {
    // This build has no command service yet: the app commands refuse hesto_call.
    return std::shared_ptr<CommandPort>();
  };
  steps.sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
  return steps;
}

}  // namespace hesto
