// The shell's connections to the core that both hosts share: the log file,
// the office's date, and opening the office data into a command service.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "command_port.h"
#include "startup.h"
#include "base/result.h"

namespace hesto {

// Today's date in the office's time zone as "%Y-%m-%d".
std::string office_today();

// Whether the opened office data get the automatic-backup worker.
enum class AutoBackups { Run, Off };

// The start-up steps both hosts run: the log file in "logs", the office data
// opened in the data folder (with the automatic-backup worker started once
// they are open, unless Off: the test host, whose runs must not change the
// backups folder on their own; and in both hosts the thread that reads the
// property list ahead of need), and a real sleep between busy retries.
StartupSteps office_startup_steps(AutoBackups auto_backups = AutoBackups::Run);

}  // namespace hesto
