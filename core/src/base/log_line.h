// The log line: the one call every room may use to write to the log.
//
// Declared here, at the bottom, so that the rooms below the log writer (the
// file helpers among them) can log too; the writer itself, with its file,
// rotation and crash path, is the logging room (logging/log.h), which defines
// write_log_line.
#pragma once

#include <string_view>

namespace hesto {

enum class LogLevel { INFO = 0, WARN = 1, ERROR = 2 };

// Appends one line "<UTC time as %Y-%m-%dT%H:%M:%S.mmmZ> <LEVEL> <message>"
// and a line feed; every carriage return and line feed inside the message
// becomes one space, nothing else is changed. Rotates first when the line
// would take the file past its size limit. Never fails, never throws:
// trouble with the file sends the line to standard error. Callable from any
// thread, including the terminate handler.
void write_log_line(LogLevel level, std::string_view message) noexcept;

}  // namespace hesto
