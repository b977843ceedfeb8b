// Design of the log writer.
//
// One process-wide slot holds the optional LogFile; one mutex guards it and
// every byte written to the log. The time stamp is taken before the mutex, so
// two lines written at nearly the same moment may appear a millisecond out
// of order; the line itself is built before the mutex too, so the critical
// section is only: rotate if due, open if needed, one append.
//
// Each line goes out in a single write of its text and line feed, so a line
// is never split, not even by the crash-signal path (panic_hook.cpp), which
// writes its own single line to the published descriptor without the mutex.
//
// The slot and the mutex are allocated once and never destroyed: threads
// that log during exit must not meet a destroyed logger.
#include "logging/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "clock/time_text.h"

namespace hesto {
namespace {

struct LoggerState {
  std::mutex mutex;
  std::optional<LogFile> slot;
};

LoggerState& logger_state() {
  static LoggerState* state = new LoggerState;
  return *state;
}

std::atomic<int> g_log_descriptor{-1};
thread_local bool t_holds_logger = false;

void write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_to_stderr(std::string_view text) noexcept { write_all(STDERR_FILENO, text); }

void publish_installed(const std::optional<LogFile>& slot) noexcept {
  publish_log_descriptor(slot && slot->descriptor ? slot->descriptor->native_handle() : -1);
}

// Requires: the logger mutex is held. Moves hesto.log to .1, .1 to .2, ...,
// dropping the oldest copy. Failures of single moves are ignored; only a
// "hesto.log" that is still there starts the back-off.
void rotate(LogFile& file) {
  publish_log_descriptor(-1);
  file.descriptor.reset();
  FileSystem& fs = *file.file_system;
  const std::uint64_t kept = file.files_kept;
  (void)fs.remove_file(log_file_path(file.logs_folder, kept - 1));
  for (std::uint64_t i = kept - 1; i >= 1; --i) {
    const auto from = log_file_path(file.logs_folder, i - 1);
    if (fs.status(from)) (void)fs.rename(from, log_file_path(file.logs_folder, i));
  }
  if (fs.status(log_file_path(file.logs_folder, 0))) {
    file.rotation_backoff_deadline = file.clock->monotonic_now() + kRotationBackoff;
  } else {
    file.rotation_backoff_deadline.reset();
  }
}

bool rotation_due(const LogFile& file, std::uint64_t line_bytes) {
  if (file.rotation_backoff_deadline &&
      file.clock->monotonic_now() < *file.rotation_backoff_deadline)
    return false;
  return file.current_size > 0 && file.current_size + line_bytes > file.size_limit &&
         file.files_kept >= 1;
}

// The length of the UTF-8 sequence starting at text[i] when it is whole and
// well formed as far as its lead and continuation bytes go, else 1.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
  if (length == 1 || i + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return length;
}

// `prefix` and the byte as two lower-case hex digits, e.g. "\x1b".
std::size_t escape_byte(char* out, std::string_view prefix, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t n = prefix.copy(out, prefix.size());
  out[n++] = kHex[byte >> 4];
  out[n++] = kHex[byte & 0xF];
  return n;
}

}  // namespace

void append_log_text(std::string& out, std::string_view text, std::size_t max_bytes) {
  const std::size_t start = out.size();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_sequence_length(text, i);
    // What this character becomes in the line.
    std::string_view piece = text.substr(i, length);
    char escaped[8];
    std::size_t escaped_size = 0;
    if (byte == '\r' || byte == '\n') {
      escaped[0] = ' ';
      escaped_size = 1;
    } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      escaped_size = escape_byte(escaped, "\\x", byte);
    } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // C1 controls (U+0080 to U+009F): a terminal reads U+009B as the start
      // of an escape sequence.
      escaped_size = escape_byte(escaped, "\\u00", static_cast<unsigned char>(text[i + 1]));
    }
    if (escaped_size > 0) piece = std::string_view(escaped, escaped_size);
    if (out.size() - start + piece.size() > max_bytes) {
      out += " [cut: ";
      out += std::to_string(text.size());
      out += " bytes in all]";
      return;
    }
    out += piece;
    i += length;
  }
}

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::INFO: return "INFO";
    case LogLevel::WARN: return "WARN";
    case LogLevel::ERROR: return "ERROR";
  }
  return "INFO";
}

void publish_log_descriptor(int fd) noexcept { g_log_descriptor.store(fd, std::memory_order_release); }
int published_log_descriptor() noexcept { return g_log_descriptor.load(std::memory_order_acquire); }

bool logger_held_by_this_thread() noexcept { return t_holds_logger; }

void write_log_bytes_unlocked(std::string_view bytes) noexcept {
  const int fd = published_log_descriptor();
  if (fd >= 0) write_all(fd, bytes);
  write_to_stderr(bytes);
}

LoggerLock::LoggerLock(std::unique_lock<std::mutex> lock, std::optional<LogFile>* slot)
    : lock_(std::move(lock)), slot_(slot) {
  t_holds_logger = true;
}

LoggerLock::~LoggerLock() {
  publish_installed(*slot_);
  t_holds_logger = false;
}

LoggerLock lock_logger() {
  LoggerState& state = logger_state();
  return LoggerLock(std::unique_lock(state.mutex), &state.slot);
}

std::filesystem::path log_file_path(const std::filesystem::path& folder, std::uint64_t index) {
  if (index == 0) return folder / "hesto.log";
  return folder / ("hesto.log." + std::to_string(index));
}

IoStatus open_log_file(LogFile& file) {
  auto opened = file.file_system->open_append(log_file_path(file.logs_folder, 0));
  if (!opened) return opened.error();
  std::unique_ptr<WritableFile> descriptor = std::move(opened).value();
  auto size = descriptor->size();
  if (file.descriptor) publish_log_descriptor(-1);
  file.descriptor = std::move(descriptor);
  file.current_size = size ? *size : 0;
  return {};
}

std::string format_log_line(LogLevel level, std::string_view message) {
  char stamp[kTimeStampCapacity];
  const auto now = std::chrono::system_clock::now();
  const std::size_t stamp_size = format_rfc3339_millis(
      std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count(), stamp);
  std::string line;
  line.reserve(stamp_size + std::min<std::size_t>(message.size(), kLogMessageLimit) + 64);
  line.append(stamp, stamp_size);
  line += ' ';
  line += log_level_name(level);
  line += ' ';
  append_log_text(line, message, kLogMessageLimit);
  line += '\n';
  return line;
}

std::string log_value(std::string_view text, std::size_t max_bytes) {
  std::string value;
  append_log_text(value, text, max_bytes);
  return value;
}

void write_log_line(LogLevel level, std::string_view message) noexcept {
  try {
    const std::string line = format_log_line(level, message);

    LoggerLock lock = lock_logger();
    std::optional<LogFile>& slot = *lock;
    if (!slot) {
      write_to_stderr(line);
      return;
    }
    LogFile& file = *slot;
    if (rotation_due(file, line.size())) {
      rotate(file);
      if (!open_log_file(file)) {
        write_to_stderr(line);
        return;
      }
    }
    if (!file.descriptor && !open_log_file(file)) {
      write_to_stderr(line);
      return;
    }
    if (!file.descriptor->append(line)) {
      write_to_stderr(line);
      return;
    }
    file.current_size += line.size();
  } catch (...) {
    // Out of memory while building the line: nothing sensible is left to do.
  }
}

}  // namespace hesto
