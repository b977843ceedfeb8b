// The back end's one plain-text log.
//
// Any thread may call write_log_line at any time. Until start-up installs a
// log file (see log_file.h once it exists) every line goes to standard error.
// Lines are English; values of secret request fields never reach this writer.
#pragma once

#include <string_view>

namespace hesto {

enum class LogLevel { INFO = 0, WARN = 1, ERROR = 2 };

// "INFO", "WARN" or "ERROR".
std::string_view log_level_name(LogLevel level);

// Appends one line "<UTC time with ms>Z <LEVEL> <message>", carriage returns
// and line feeds in the message replaced by spaces. Never fails, never throws;
// callable from any thread, including a crash handler.
void write_log_line(LogLevel level, std::string_view message);

}  // namespace hesto
