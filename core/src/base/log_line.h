// The log line: the one call every room may use to write to the log.
//
// Declared here, at the bottom, so that the rooms below the log writer (the
// file helpers among them) can log too; the writer itself, with its file,
// rotation and crash path, is the logging room (logging/log.h), which defines
// write_log_line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hesto {

enum class LogLevel { INFO = 0, WARN = 1, ERROR = 2 };

// Appends one line "<UTC time as %Y-%m-%dT%H:%M:%S.mmmZ> <LEVEL> <message>"
// and a line feed; every carriage return and line feed inside the message
// becomes one space, other control characters become "\x1b"-style escapes,
// and a message longer than 4096 bytes is cut and marked " [cut: N bytes in
// all]". Rotates first when the line would take the file past its size
// limit. Never fails, never throws: trouble with the file sends the line to
// standard error. Callable from any thread, including the terminate handler.
void write_log_line(LogLevel level, std::string_view message) noexcept;

// The most bytes a value from outside (an operation name, a file name) takes
// in a log line by default.
inline constexpr std::size_t kLogValueLimit = 200;

// `text` as write_log_line would show it, cut at `max_bytes` with the same
// marker: for one value inside a longer message, so that the words after it
// survive the message's own cut.
std::string log_value(std::string_view text, std::size_t max_bytes = kLogValueLimit);

}  // namespace hesto
