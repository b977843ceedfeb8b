#include "updater/start_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/close_range.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "clock/time_text.h"
#include "files/atomic_write.h"
#include "logging/log.h"
#include "updater/install_parts.h"
#include "updater/put_back_record.h"
#include "updater/update_record.h"

namespace fs_ns = std::filesystem;

namespace hesto {

using namespace install_parts;

namespace {

// The descriptor on which a guard waits for this program to come up.
int start_signal = -1;

}  // namespace

NewProgramStart wait_for_new_program(int signal, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool window_up = false;
  while (true) {
    int timeout = -1;
    if (!window_up) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return NewProgramStart::TimedOut;
      timeout = static_cast<int>(left.count());
    }
    pollfd wait{signal, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return NewProgramStart::TimedOut;
    if (ready < 0) return NewProgramStart::Ended;
    char word = 0;
    const ssize_t got = ::read(signal, &word, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got != 1) return NewProgramStart::Ended;
    if (word == kWordDataOpen) return NewProgramStart::CameUp;
    if (word == kWordHandedOver) return NewProgramStart::HandedOver;
    if (word == kWordWindowUp && !window_up) {
      window_up = true;
      write_log_line(LogLevel::INFO, "update: the new program's window is up; waiting for it to open the office data");
    }
  }
}

namespace {

std::optional<FileIdentity> parse_identity(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  FileIdentity identity;
  const std::string device(text.substr(0, colon));
  const std::string inode(text.substr(colon + 1));
  char* end = nullptr;
  identity.device = std::strtoull(device.c_str(), &end, 10);
  if (device.empty() || *end != '\0') return std::nullopt;
  identity.inode = std::strtoull(inode.c_str(), &end, 10);
  if (inode.empty() || *end != '\0') return std::nullopt;
  return identity;
}

// The identity of the executable of a program folder at `folder`, or none.
std::optional<FileIdentity> executable_identity(const InstallLayout& layout, const fs_ns::path& folder, FileSystem& fs) {
  IoResult<FileStatus> status = fs.entry_status(folder / layout.executable.lexically_relative(layout.program_folder));
  if (!status.ok()) return std::nullopt;
  return status->identity;
}

// The install lock on descriptor 5, when restart_program handed it over:
// its file goes while it is held, then the lock.
void release_held_install_lock(const InstallLayout& layout) {
  struct stat held;
  struct stat named;
  const fs_ns::path path = install_lock_path(layout);
  if (::fstat(5, &held) != 0 || !S_ISREG(held.st_mode)) return;
  if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
      ::unlink(path.c_str()) == 0) {
    sync_folder(parent_of(layout));
  }
  ::close(5);
}

}  // namespace

UpdateStatus settle_new_program_start(NewProgramStart start, const InstallLayout& layout, const fs_ns::path& scratch,
                                      FileSystem& fs, const SwappedPrograms* swapped, const Clock& clock) {
  if (start == NewProgramStart::CameUp || start == NewProgramStart::HandedOver) {
    remove_whole_scratch(scratch, fs);
    sync_folder(parent_of(layout), fs);
    write_log_line(LogLevel::INFO,
                   fmt::format("update: the old program was removed ({})",
                               start == NewProgramStart::CameUp ? "the new program opened the office data"
                                                                : "another window of the new program took the office"));
    return {};
  }
  const std::string_view why = start == NewProgramStart::Ended ? "it ended before the office data were open"
                                                               : "its window did not come up in time";
  const fs_ns::path old_program = scratch / kUpdateProgramName;
  if (swapped != nullptr) {
    // Only what this update swapped goes back: another window's install
    // (or install.sh) may have put another program in place meanwhile.
    const std::optional<FileIdentity> in_place = executable_identity(layout, layout.program_folder, fs);
    const std::optional<FileIdentity> kept = executable_identity(layout, old_program, fs);
    if (in_place != swapped->new_program || kept != swapped->old_program) {
      const std::string text = fmt::format(
          "the program folder no longer holds this update's program, or the old program is not the one this "
          "window started as; nothing was moved and the old program stays at {}",
          old_program.string());
      write_log_line(LogLevel::ERROR, fmt::format("update: the new program did not come up ({}); {}", why, text));
      return update_error(text);
    }
  }
  bool aside = false;
  UpdateStatus back = swap_program_folder(layout, old_program, fs, aside);
  if (!back.ok()) {
    write_log_line(LogLevel::ERROR, fmt::format("update: the new program did not come up ({}); the old program cannot be put back ({})",
                                                why, back.error().text));
    return back;
  }
  remove_whole_scratch(scratch, fs);
  sync_folder(parent_of(layout), fs);
  write_log_line(LogLevel::ERROR,
                 fmt::format("update: the new program did not come up ({}); the old program was put back", why));
  if (swapped != nullptr) {
    // For the old program's page: the update could not start, and that
    // version is not offered again until the user asks.
    const PutBack record{swapped->version, std::string(why), rfc3339_millis(clock.wall_now())};
    if (UpdateStatus recorded = record_put_back(layout, record, fs); !recorded.ok()) {
      write_log_line(LogLevel::WARN, fmt::format("update: the put-back was not recorded ({})", recorded.error().text));
    }
  }
  return {};
}

int run_start_guard(int argc, char** argv) {
  constexpr int kArguments = 12;  // through "--"
  if (argc < kArguments || std::string_view(argv[kArguments - 1]) != "--") return 2;
  char* end = nullptr;
  const long pid = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || pid <= 1) return 2;
  const long limit = std::strtol(argv[3], &end, 10);
  if (end == argv[3] || *end != '\0' || limit <= 0) return 2;
  const std::optional<FileIdentity> old_identity = parse_identity(argv[8]);
  const std::optional<FileIdentity> new_identity = parse_identity(argv[9]);
  if (!old_identity || !new_identity) return 2;
  // Only as restart_program starts it: the mark on 3, the pipe on 4.
  struct stat mark;
  struct stat signal;
  if (::fstat(3, &mark) != 0 || !S_ISREG(mark.st_mode) || ::fstat(4, &signal) != 0 || !S_ISFIFO(signal.st_mode)) {
    return 2;
  }
  // The new program is this process's parent, which waits for it: its pid
  // names it now, and the pidfd names it whatever the pid comes to name later.
  const int program = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (program < 0 || ::getppid() != static_cast<pid_t>(pid)) return 1;
  const InstallLayout layout{argv[5], argv[6]};
  // Before the new program starts: a later start that finds this record
  // while no guard runs tells where the old program lies.
  if (UpdateStatus recorded = write_waiting_record(layout, WaitingUpdate{argv[10], argv[4], *new_identity}, real_file_system());
      !recorded.ok()) {
    return 1;
  }
  // The guard outlives the program that started it, which becomes the new
  // program and never waits for it.
  const pid_t guard = ::fork();
  if (guard < 0) return 1;
  if (guard > 0) ::_exit(0);
  ::setsid();
  const std::string_view logs = argv[7];
  if (logs != "-") {
    LogFile file;
    file.logs_folder = std::string(logs);
    if (open_log_file(file).ok()) *lock_logger() = std::move(file);
  }
  NewProgramStart start = wait_for_new_program(4, std::chrono::milliseconds(limit));
  if (start == NewProgramStart::TimedOut) {
    write_log_line(LogLevel::ERROR, fmt::format("update: the new program's window did not come up within {} s; ending it",
                                                limit / 1000));
    (void)::syscall(SYS_pidfd_send_signal, program, SIGKILL, nullptr, 0);
    (void)wait_for_new_program(4, std::chrono::seconds(10));
  }
  ::close(program);
  ::close(4);
  const SwappedPrograms swapped{*old_identity, *new_identity, argv[10]};
  UpdateStatus settled = settle_new_program_start(start, layout, argv[4], real_file_system(), &swapped);
  if (settled.ok()) remove_waiting_record(layout, real_file_system());
  release_held_install_lock(layout);
  if (!settled.ok()) return 1;
  if (start == NewProgramStart::CameUp || start == NewProgramStart::HandedOver) return 0;
  // The old program again, in place of the one that did not come up; the
  // mark's lock and the install lock go with the exec.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(argv[6], argv + kArguments);
  write_log_line(LogLevel::ERROR, fmt::format("update: {} cannot be started: {}", argv[6], std::strerror(errno)));
  return 1;
}

void take_start_signal() {
  const std::string name(kStartSignalVariable);
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return;
  char* end = nullptr;
  const long fd = std::strtol(value, &end, 10);
  const bool number = end != value && *end == '\0' && fd > 2 && fd < 65536;
  ::unsetenv(name.c_str());
  struct stat st;
  if (!number || ::fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  if (::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) return;
  start_signal = static_cast<int>(fd);
}

namespace {

void say_to_guard(char word, bool last) {
  if (start_signal < 0) return;
  const ssize_t written = ::write(start_signal, &word, 1);
  (void)written;
  if (!last) return;
  ::close(start_signal);
  start_signal = -1;
}

}  // namespace

void signal_program_window_up() { say_to_guard(kWordWindowUp, false); }

void signal_program_came_up() { say_to_guard(kWordDataOpen, true); }

void hand_start_over() {
  if (start_signal < 0) return;
  // The window that took the data folder was started from what the
  // program folder holds; while that is still this program, it is the new
  // program too.
  UpdateResult<StartedProgram> started = running_program_at_start();
  if (!started.ok()) return;
  UpdateResult<bool> replaced = program_replaced_since_start(started.value(), real_file_system());
  if (!replaced.ok() || replaced.value()) return;
  say_to_guard(kWordHandedOver, true);
}

}  // namespace hesto
