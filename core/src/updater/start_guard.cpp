// The hand-over of an office from the old program to the new one after an
// update, and why no race is left in it.
//
// Actors: the guard (the old program, kept in the install's scratch until
// the new one opened the office data, holding the install lock throughout);
// its own new program (the installing window, restarted as the new
// release, which speaks to the guard over a pipe); and any number of
// launches of the window program from the menu, each of which runs what the
// program folder held at its exec.
//
// The launch turn (launch_turn.h: the lock of the data folder itself) makes
// every decision about which program runs the office one at a time:
//   - a launch takes the turn before it decides anything; under it, a
//     launch whose program folder has moved on since its exec
//     (program_folder_moved_on) gives the turn back and starts the folder's
//     program instead; otherwise it takes the single-instance lock (and
//     writes into it which program it runs) or finds it held and hands its
//     launch to that window; only then does it let the turn go;
//   - the guard, once its own new program is gone without having opened
//     the data, looks under the turn: a came-up record lets the old program
//     go; a window of the new release that holds the office is waited for
//     (looked at again, the turn let go in between); otherwise it puts the
//     old program back while it still holds the turn.
//
// The invariant: the old program is put back only while no window of the
// new release holds the office, and once it is back no window of the new
// release can take the office. For the first: the guard decides and swaps
// under the turn, and a window takes the office only under it, so the
// window that holds it when the guard looks is the one that holds it while
// the guard swaps (a window's end meanwhile leaves none). For the second:
// every launch that takes the turn after the swap sees the program folder
// hold the old program, so one that was started as the new release follows
// the folder and becomes the old program. Hence, once everything settled,
// the program folder holds the release of the window that holds the office
// (or no window holds it, and the next launch opens one of the folder's
// release); a put-back is recorded only when the old program is back and no
// window of the new release holds the office; and a launch after the
// put-back opens a window of the old program, or hands over to one.
//
// A close of the new release before its data are open puts the old program
// back, unless its data open had begun to upgrade the office's database
// (note_office_data_upgrade): the old program could not open the data
// then, so the close counts as the new release's data open and the update
// stays. A crash after the upgrade still puts the old program back, which
// then tells the user that the data are of a newer release and offers the
// copy made before the upgrade.
#include "updater/start_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/close_range.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
// Whether a guard waited on this program when it started (the descriptor
// goes once the last word is said).
bool started_under_a_guard = false;
// The data open has begun to upgrade the office's database.
std::atomic<bool> data_upgrade_begun{false};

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
    if (word == kWordClosed) return NewProgramStart::Closed;
    if (word == kWordWindowUp && !window_up) {
      window_up = true;
      write_log_line(LogLevel::INFO, "update: the new program's window is up; waiting for it to open the office data");
    }
  }
}

namespace {

// The identity of the executable of a program folder at `folder`, or none.
std::optional<FileIdentity> executable_identity(const InstallLayout& layout, const fs_ns::path& folder, FileSystem& fs) {
  IoResult<FileStatus> status = fs.entry_status(folder / layout.executable.lexically_relative(layout.program_folder));
  if (!status.ok()) return std::nullopt;
  return status->identity;
}

// The install lock on `held_fd`, when restart_program handed it over: its
// file goes while it is held (and the path still names it), then the lock.
void release_held_install_lock(const InstallLayout& layout, int held_fd) {
  if (held_fd < 0) return;
  struct stat held;
  const fs_ns::path path = install_lock_path(layout);
  FileSystem& fs = real_file_system();
  IoResult<FileStatus> named = fs.entry_status(path);
  if (::fstat(held_fd, &held) == 0 && S_ISREG(held.st_mode) && named.ok() && !named->link &&
      named->identity == FileIdentity{static_cast<std::uint64_t>(held.st_dev), static_cast<std::uint64_t>(held.st_ino)} &&
      fs.remove_file(path).ok()) {
    sync_folder(parent_of(layout), fs);
  }
  ::close(held_fd);
}

}  // namespace

UpdateStatus settle_new_program_start(NewProgramStart start, const InstallLayout& layout, const fs_ns::path& scratch,
                                      FileSystem& fs, const SwappedPrograms* swapped, const Clock& clock,
                                      std::unique_ptr<LaunchTurn> turn) {
  if (start == NewProgramStart::CameUp) {
    const bool removed = remove_whole_scratch(scratch, fs);
    remove_waiting_record(layout, fs);
    sync_folder(parent_of(layout), fs);
    if (removed) write_log_line(LogLevel::INFO, "update: the old program was removed (the new program opened the office data)");
    return {};
  }
  const std::string_view why = start == NewProgramStart::Ended        ? "it ended before the office data were open"
                               : start == NewProgramStart::HandedOver ? "the window that took the office ended before the office data were open"
                               : start == NewProgramStart::Closed     ? "it was closed before the office data were open"
                               : start == NewProgramStart::TakenElsewhere
                                   ? "a window of another program holds the office"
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
  // From here every launch sees the old program in place (or, where it
  // could not be put back, the new one, as before).
  turn.reset();
  if (!back.ok()) {
    write_log_line(LogLevel::ERROR, fmt::format("update: the new program did not come up ({}); the old program cannot be put back ({})",
                                                why, back.error().text));
    return back;
  }
  remove_whole_scratch(scratch, fs);
  remove_waiting_record(layout, fs);
  sync_folder(parent_of(layout), fs);
  if (start == NewProgramStart::Closed) {
    // The user's own close: nothing was found wrong with that version.
    write_log_line(LogLevel::INFO,
                   "update: the new program was closed before the office data were open; the old program was put back");
    return {};
  }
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

namespace {

// A descriptor number given in the guard's arguments, or -1 for "-".
std::optional<int> descriptor_argument(std::string_view text, bool optional) {
  if (optional && text == "-") return -1;
  const std::string copy(text);
  char* end = nullptr;
  const long fd = std::strtol(copy.c_str(), &end, 10);
  if (copy.empty() || *end != '\0' || fd < 3 || fd > 65535) return std::nullopt;
  return static_cast<int>(fd);
}

bool is_kind(int fd, mode_t kind) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// The start time of a process (field 22 of /proc/<pid>/stat), which tells
// a process from a later one given the same pid; none when it is gone. A
// zombie counts as gone.
std::optional<std::string> process_start_time(pid_t pid) {
  IoResult<std::string> stat = real_file_system().read_file(fmt::format("/proc/{}/stat", pid));
  if (!stat.ok()) return std::nullopt;
  const std::size_t name_end = stat.value().rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(stat.value()).substr(name_end + 1);
  // Fields from the third on: state, then 18 more before the start time.
  std::vector<std::string_view> fields;
  while (!rest.empty() && fields.size() < 20) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t space = rest.find(' ');
    fields.push_back(rest.substr(0, space));
    rest.remove_prefix(space == std::string_view::npos ? rest.size() : space);
  }
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  return std::string(fields[19]);
}

// The new program, named so that a reused pid is never hit: a pidfd, or
// where the kernel has no pidfd_open (ENOSYS), its pid and start time.
class NewProgramProcess {
 public:
  bool take(pid_t pid) {
    pid_ = pid;
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd_ >= 0) return true;
    if (errno != ENOSYS) return false;
    std::optional<std::string> started = process_start_time(pid);
    if (!started) return false;
    start_time_ = *started;
    return true;
  }
  void kill() const {
    if (pidfd_ >= 0) {
      (void)::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
    } else if (process_start_time(pid_) == start_time_) {
      (void)::kill(pid_, SIGKILL);
    }
  }
  // Waits for the process to be gone, its descriptors (and the locks they
  // held) with it. It has said its last word, ended, or been ended: it goes.
  void wait_until_gone() const {
    while (true) {
      if (pidfd_ >= 0) {
        pollfd gone{pidfd_, POLLIN, 0};
        const int ready = ::poll(&gone, 1, -1);
        if (ready > 0 || (ready < 0 && errno != EINTR)) return;
      } else {
        if (process_start_time(pid_) != start_time_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  ~NewProgramProcess() {
    if (pidfd_ >= 0) ::close(pidfd_);
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::string start_time_;
};

// How often the guard looks at a window it waits for.
constexpr std::chrono::milliseconds kWindowLook{100};

// The computer's world of the guard: the data folder's locks and the
// came-up record beside the program folder.
class GuardWorld final : public HandOverWorld {
 public:
  GuardWorld(const InstallLayout& layout, fs_ns::path data_folder, const FileIdentity& new_program,
             std::optional<FileIdentity> new_folder)
      : layout_(layout), data_folder_(std::move(data_folder)), new_program_(new_program), new_folder_(new_folder) {}

  std::unique_ptr<LaunchTurn> take_turn() override {
    if (data_folder_.empty()) return nullptr;
    IoResult<std::unique_ptr<LaunchTurn>> turn =
        take_launch_turn(data_folder_, real_file_system(), std::chrono::milliseconds::max());
    if (turn.ok()) return std::move(turn).value();
    if (!turn_refusal_logged_) {
      turn_refusal_logged_ = true;
      write_log_line(LogLevel::WARN, fmt::format("update: the launch turn of {} cannot be taken ({}); deciding without it",
                                                 data_folder_.string(), turn.error().describe()));
    }
    return nullptr;
  }
  OfficeHolder office_holder() override {
    if (data_folder_.empty()) return OfficeHolder::None;
    return hesto::office_holder(data_folder_, new_program_, new_folder_, real_file_system());
  }
  bool came_up() override { return came_up_recorded(layout_, new_program_, real_file_system()); }
  void pause() override { std::this_thread::sleep_for(kWindowLook); }

 private:
  const InstallLayout& layout_;
  fs_ns::path data_folder_;
  FileIdentity new_program_;
  std::optional<FileIdentity> new_folder_;
  bool turn_refusal_logged_ = false;
};

}  // namespace

bool old_program_starts_again(NewProgramStart own, const HandOver& hand) {
  const bool own_window_failed = own == NewProgramStart::Ended || own == NewProgramStart::TimedOut;
  return own_window_failed && hand.start == own && !hand.waited && hand.holder == OfficeHolder::None;
}

HandOver decide_hand_over(NewProgramStart own, HandOverWorld& world) {
  HandOver hand;
  hand.start = own;
  while (true) {
    hand.turn = world.take_turn();
    if (world.came_up()) {
      hand.turn.reset();
      hand.start = NewProgramStart::CameUp;
      return hand;
    }
    hand.holder = world.office_holder();
    if (hand.holder != OfficeHolder::NewRelease) {
      if (hand.holder == OfficeHolder::Another) hand.start = NewProgramStart::TakenElsewhere;
      return hand;
    }
    // A window of the new release holds the office: it is the one at work
    // now, and what it does decides.
    hand.turn.reset();
    if (!hand.waited) {
      write_log_line(LogLevel::INFO, "update: another window took the office; waiting for it to open the office data");
    }
    hand.waited = true;
    hand.start = NewProgramStart::HandedOver;
    world.pause();
  }
}

int run_start_guard(int argc, char** argv) {
  constexpr int kArguments = 16;  // through "--"
  if (argc < kArguments || std::string_view(argv[kArguments - 1]) != "--") return 2;
  char* end = nullptr;
  const long pid = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || pid <= 1) return 2;
  const long limit = std::strtol(argv[3], &end, 10);
  if (end == argv[3] || *end != '\0' || limit <= 0) return 2;
  const std::optional<FileIdentity> old_identity = identity_of_text(argv[8]);
  const std::optional<FileIdentity> new_identity = identity_of_text(argv[9]);
  if (!old_identity || !new_identity) return 2;
  // The descriptors restart_program handed over, as its arguments name them:
  // the mark, the pipe, and the install lock when it was taken.
  const std::optional<int> mark = descriptor_argument(argv[11], false);
  const std::optional<int> signal = descriptor_argument(argv[12], false);
  const std::optional<int> install_lock = descriptor_argument(argv[13], true);
  if (!mark || !signal || !install_lock || !is_kind(*mark, S_IFREG) || !is_kind(*signal, S_IFIFO) ||
      (*install_lock >= 0 && !is_kind(*install_lock, S_IFREG))) {
    return 2;
  }
  const std::string_view data_argument = argv[14];
  const fs_ns::path data_folder = data_argument == "-" ? fs_ns::path() : fs_ns::path(std::string(data_argument));
  // The new program is this process's parent, which waits for it: its pid
  // names it now, and the pidfd (or its start time) names it whatever the
  // pid comes to name later.
  NewProgramProcess program;
  if (!program.take(static_cast<pid_t>(pid)) || ::getppid() != static_cast<pid_t>(pid)) return 1;
  const InstallLayout layout{argv[5], argv[6]};
  // Before the new program starts: a later start that finds this record
  // while no guard runs tells where the old program lies. A came-up record
  // left by an earlier guard counts for nothing.
  (void)real_file_system().remove_file(came_up_record_path(layout));
  // The install wrote it before its swap, with the new program folder; one
  // written here has the folder the program folder's path names now, the
  // swap's.
  std::optional<WaitingUpdate> recorded = read_waiting_record(layout, real_file_system());
  std::optional<FileIdentity> new_folder = recorded ? recorded->new_folder : std::nullopt;
  if (!recorded || recorded->scratch != fs_ns::path(argv[4]) || recorded->new_program != *new_identity) {
    IoResult<FileStatus> folder = real_file_system().entry_status(layout.program_folder);
    new_folder = folder.ok() ? std::optional<FileIdentity>(folder->identity) : std::nullopt;
    const WaitingUpdate update{argv[10], argv[4], *new_identity, new_folder};
    if (!write_waiting_record(layout, update, real_file_system()).ok()) return 1;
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
  const NewProgramStart own = wait_for_new_program(*signal, std::chrono::milliseconds(limit));
  if (own == NewProgramStart::TimedOut) {
    write_log_line(LogLevel::ERROR, fmt::format("update: the new program's window did not come up within {} s; ending it",
                                                limit / 1000));
    program.kill();
    (void)wait_for_new_program(*signal, std::chrono::seconds(10));
  }
  ::close(*signal);
  HandOver hand;
  hand.start = own;
  if (own != NewProgramStart::CameUp) {
    // Once its own new program is gone (and its lock on the office with
    // it), a window that holds the office is another one.
    program.wait_until_gone();
    GuardWorld world(layout, data_folder, *new_identity, new_folder);
    hand = decide_hand_over(own, world);
  }
  const SwappedPrograms swapped{*old_identity, *new_identity, argv[10]};
  UpdateStatus settled =
      settle_new_program_start(hand.start, layout, argv[4], real_file_system(), &swapped, real_clock(), std::move(hand.turn));
  release_held_install_lock(layout, *install_lock);
  if (!settled.ok()) return 1;
  if (!old_program_starts_again(own, hand)) return 0;
  // The old program again, in place of the one that did not come up; the
  // mark's lock goes with the exec.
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
  started_under_a_guard = true;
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

void signal_program_closed() { say_to_guard(data_upgrade_begun ? kWordDataOpen : kWordClosed, true); }

void note_office_data_upgrade() { data_upgrade_begun = true; }

bool office_data_upgrade_begun() { return data_upgrade_begun; }

bool close_puts_previous_release_back() {
  if (data_upgrade_begun) return false;
  if (started_under_a_guard) return true;
  // A window started from the menu while an update's guard waits: the
  // waiting record names its release.
  UpdateResult<StartedProgram> started = running_program_at_start();
  if (!started.ok()) return false;
  std::optional<WaitingUpdate> waiting = read_waiting_record(started->layout, real_file_system());
  if (!waiting) return false;
  const bool this_release = waiting->new_program == started->executable ||
                            (waiting->new_folder && started->folder && *waiting->new_folder == *started->folder);
  return this_release && install_under_way(started->layout, real_file_system());
}

void hand_start_over() {
  if (start_signal < 0) return;
  // The window that took the data folder was started from what the
  // program folder holds; while that is still this program, it is the new
  // program too.
  UpdateResult<StartedProgram> started = running_program_at_start();
  if (!started.ok() || program_folder_moved_on(started.value(), real_file_system())) return;
  say_to_guard(kWordHandedOver, true);
}

}  // namespace hesto
