// The back end's one plain-text log: "hesto.log" in the folder "logs" of the
// data folder, with up to four older copies "hesto.log.1" (newest) to
// "hesto.log.4".
//
// Any thread may call write_log_line at any time. Lines are serialised under
// the logger mutex, so lines from many threads never interleave; each line
// reaches the file with one write and is complete on disk as far as the
// system is concerned once write_log_line returned (the writer buffers
// nothing). Until start-up installs a LogFile every line goes to standard
// error, and so does any line that cannot be written to the file.
//
// Lines are English. The values of secret request fields never reach this
// writer: callers log operation names and error codes, not payloads.
//
// Start-up: create the logs folder, build a LogFile { logs_folder = ... },
// open it with open_log_file and install it:
//   LogFile file;  file.logs_folder = folder;
//   if (IoStatus opened = open_log_file(file); opened) *lock_logger() = std::move(file);
// Once installed it lives until the process ends; nothing closes it at exit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/log_line.h"
#include "clock/clock.h"
#include "files/file_system.h"
#include "files/io_error.h"

namespace hesto {

// "INFO", "WARN" or "ERROR".
std::string_view log_level_name(LogLevel level);

// write_log_line and LogLevel: base/log_line.h.

inline constexpr std::uint64_t kLogSizeLimit = 1048576;  // 1 MiB
// The most bytes of a message one line holds, escapes included; a longer
// message is cut there and marked (see append_log_text). It keeps any one
// line far below kLogSizeLimit, so that no message, whatever a request put
// in it, can push the earlier lines out of the kept files by itself.
inline constexpr std::size_t kLogMessageLimit = 4096;
inline constexpr std::uint64_t kLogFilesKept = 5;         // hesto.log and four copies
// After a rotation that could not move "hesto.log" away (another program
// holds it), no rotation is tried for this long on the monotonic clock.
inline constexpr std::chrono::seconds kRotationBackoff{600};

// The state of the log writer.
struct LogFile {
  std::filesystem::path logs_folder;
  // While set and not yet reached, no rotation happens.
  std::optional<Clock::MonotonicTime> rotation_backoff_deadline;
  std::uint64_t size_limit = kLogSizeLimit;
  std::uint64_t files_kept = kLogFilesKept;
  // Size of "hesto.log" when opened plus every byte written since.
  std::uint64_t current_size = 0;
  // "hesto.log" open for appending, or none.
  std::unique_ptr<WritableFile> descriptor;

  // Seams: the file system holding the logs and the clock timing the
  // back-off. Both must outlive the LogFile.
  FileSystem* file_system = &real_file_system();
  const Clock* clock = &real_clock();
};

// Holds the logger mutex for its lifetime and gives access to the one
// process-wide LogFile slot (empty until start-up installs one). Do not log
// while holding it: write_log_line takes the same mutex.
class LoggerLock {
 public:
  std::optional<LogFile>& operator*() const { return *slot_; }
  std::optional<LogFile>* operator->() const { return slot_; }
  ~LoggerLock();

  LoggerLock(const LoggerLock&) = delete;
  LoggerLock& operator=(const LoggerLock&) = delete;

 private:
  friend LoggerLock lock_logger();
  LoggerLock(std::unique_lock<std::mutex> lock, std::optional<LogFile>* slot);

  std::unique_lock<std::mutex> lock_;
  std::optional<LogFile>* slot_;
};

// Takes the logger mutex (created on first use).
LoggerLock lock_logger();

// "<folder>/hesto.log" for index 0, "<folder>/hesto.log.<index>" otherwise.
std::filesystem::path log_file_path(const std::filesystem::path& folder, std::uint64_t index);

// Opens "hesto.log" in file.logs_folder for appending, creating it (mode
// 0600) when missing, and takes current_size from its metadata (0 when that
// cannot be read). Closes the earlier descriptor, if any, and keeps the new
// one. On failure returns it and changes nothing. Never creates the folder.
// Requires: the logger mutex is held when `file` is the installed LogFile.
IoStatus open_log_file(LogFile& file);

// Internal to the logging room, for the paths that must not take the logger
// mutex (a crash signal, or a panic of the thread that holds it).
// The descriptor of "hesto.log" while one is installed and open, else -1.
void publish_log_descriptor(int fd) noexcept;
int published_log_descriptor() noexcept;
// True while the calling thread holds a LoggerLock.
bool logger_held_by_this_thread() noexcept;
// Appends `text` to `out` as a log line shows it: carriage return and line
// feed become a space; the other control characters (C0 but the tab, DEL,
// and C1 U+0080 to U+009F) become "\x1b" or "\u009b" escapes, so that a
// value cannot move a reader's terminal or hide in the file; everything else
// is copied. When the result would pass `max_bytes`, it stops before the
// first character that does not fit (never inside a UTF-8 sequence) and
// appends " [cut: N bytes in all]", N being the size of `text`.
void append_log_text(std::string& out, std::string_view text, std::size_t max_bytes);

// The complete line of write_log_line, line feed included, stamped now:
// the message through append_log_text with kLogMessageLimit.
std::string format_log_line(LogLevel level, std::string_view message);
// Writes bytes to the published descriptor (if any) and to standard error,
// with write(2) only: safe in a signal handler.
void write_log_bytes_unlocked(std::string_view bytes) noexcept;

}  // namespace hesto
