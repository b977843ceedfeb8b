/*
 * Hands this process over to the newly installed program, with the kept old program running beside
 * it as a guard that can undo the swap. restart_program opens a pipe, start_guard gives its
 * reading end to the guard, and the new program learns the number of the writing end from an
 * environment variable. When no guard runs and there is a scratch, the folders are swapped back
 * and the new program is not started. A successful restart does not return, so every status that
 * comes back is a failure.
 */
#include "updater/program_restart.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/close_range.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "files/atomic_write.h"
#include "logging/log.h"
#include "updater/install_parts.h"
#include "updater/start_guard.h"
#include "updater/update_record.h"

namespace fs_ns = std::filesystem;

namespace hesto {

using namespace install_parts;

namespace {

// Device 2049 and inode 131 give "2049:131", the form identity_of_text reads.
std::string identity_text(const FileIdentity& identity) {
  return fmt::format("{}:{}", identity.device, identity.inode);
}

// The arguments this process was started with (/proc/self/cmdline);
// unreadable, the program alone.
std::vector<std::string> own_arguments(const InstallLayout& layout, FileSystem& fs) {
  IoResult<std::string> cmdline = fs.read_file("/proc/self/cmdline");
  const std::string raw = cmdline.ok() ? std::move(cmdline).value() : std::string();
  std::vector<std::string> arguments;
  // Each argument in the raw text ends with a NUL, and an empty one is kept: "a", NUL, NUL, "b",
  // NUL gives "a", "" and "b". Text without a last NUL ends at the end of the string.
  for (std::size_t start = 0; start < raw.size();) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    arguments.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (arguments.empty()) arguments.push_back(layout.executable.string());
  return arguments;
}

// The pointers borrow from `texts`, which must outlive them and stay unchanged. The null at the
// end is how posix_spawn and execve find the end of the list.
std::vector<char*> pointers_of(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the guard (the old program, kept in the scratch) with the mark on
// descriptor 3 and the reading end of `signal` on 4; answers whether it
// runs. Its first process leaves at once (the guard goes on in a child of
// its own), and is waited for here.
bool start_guard(const InstallLayout& layout, OldProgramKept& kept, const std::vector<std::string>& arguments,
                 int signal_read) {
  // Without an open mark there is nothing to hand over, and the caller treats this as no guard.
  const int mark = kept.mark->native_handle();
  if (mark < 0) return false;
  // After the swap the old program lies in the scratch, so for /opt/hesto/hesto this is
  // /opt/.hesto.update/program/hesto when the scratch has its usual name.
  const fs_ns::path old_program = kept.scratch / kUpdateProgramName / layout.executable.lexically_relative(layout.program_folder);
  // Copies above the places they go to, so none is put over another.
  const int mark_copy = ::fcntl(mark, F_DUPFD_CLOEXEC, 10);
  const int signal_copy = ::fcntl(signal_read, F_DUPFD_CLOEXEC, 10);
  // The install lock is optional. Without it the guard is told "-" and descriptor 5 is not set up.
  const int lock = kept.install_lock ? kept.install_lock->native_handle() : -1;
  const int lock_copy = lock >= 0 ? ::fcntl(lock, F_DUPFD_CLOEXEC, 10) : -1;
  std::string logs = "-";
  {
    // Held only while the folder's name is copied.
    LoggerLock logger = lock_logger();
    if (*logger && !(*logger)->logs_folder.empty()) logs = (*logger)->logs_folder.string();
  }
  // The guard's arguments go by position, with "-" for a value that is absent. "3", "4" and "5"
  // must agree with the descriptors set up below. The process ID stays right after the restart,
  // since execve keeps it. This process's own arguments follow "--".
  std::vector<std::string> guard{old_program.string(),
                                 std::string(kStartGuardFlag),
                                 std::to_string(::getpid()),
                                 std::to_string(kNewProgramStartLimit.count()),
                                 kept.scratch.string(),
                                 layout.program_folder.string(),
                                 layout.executable.string(),
                                 logs,
                                 identity_text(kept.old_program),
                                 identity_text(kept.new_program),
                                 kept.version,
                                 "3",
                                 "4",
                                 lock_copy >= 0 ? "5" : "-",
                                 kept.data_folder.empty() ? "-" : kept.data_folder.string(),
                                 "--"};
  guard.insert(guard.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers_of(guard);
  bool running = false;
  if (mark_copy >= 0 && signal_copy >= 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, mark_copy, 3);
    posix_spawn_file_actions_adddup2(&actions, signal_copy, 4);
    if (lock_copy >= 0) posix_spawn_file_actions_adddup2(&actions, lock_copy, 5);
    // Closes everything above the last descriptor handed over: from 6 with the lock, from 5
    // without. A writing end of the pipe left open in the guard would keep it from ever seeing the
    // pipe end.
    posix_spawn_file_actions_addclosefrom_np(&actions, lock_copy >= 0 ? 6 : 5);
    posix_spawnattr_t attributes;
    init_clean_signal_attributes(attributes);
    pid_t launcher = 0;
    const int spawned = ::posix_spawn(&launcher, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned == 0) {
      int status = 0;
      // A signal can interrupt the wait, which is then taken up again.
      while (::waitpid(launcher, &status, 0) < 0 && errno == EINTR) {
      }
      // A first process that was killed, or left with another status than 0, means there is no
      // guard.
      running = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
      write_log_line(LogLevel::WARN, fmt::format("update: no guard for the new program's start: {}", std::strerror(spawned)));
    }
  }
  if (mark_copy >= 0) ::close(mark_copy);
  if (signal_copy >= 0) ::close(signal_copy);
  // This does not unlock the file: an flock lock belongs to the open file, which the guard's
  // descriptor shares.
  if (lock_copy >= 0) ::close(lock_copy);
  return running;
}

}  // namespace

// Expects the swap to be done: `layout` names the new program, and a scratch that is not empty
// holds the old one under kUpdateProgramName.
UpdateStatus restart_program(const InstallLayout& layout, OldProgramKept& kept, FileSystem& fs) {
  std::vector<std::string> arguments = own_arguments(layout, fs);
  std::vector<std::string> environment;
  const std::string variable = std::string(kStartSignalVariable) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // An inherited value would name a descriptor from an earlier start. The "=" in the prefix
    // spares variables whose names merely begin the same way.
    if (!std::string_view(*entry).starts_with(variable)) environment.emplace_back(*entry);
  }
  int signal[2] = {-1, -1};
  bool guarded = false;
  // Close-on-exec from the start, so neither end slips into a program started meanwhile.
  if (kept.mark && ::pipe2(signal, O_CLOEXEC) == 0) {
    guarded = start_guard(layout, kept, arguments, signal[0]);
    ::close(signal[0]);
    if (!guarded) {
      ::close(signal[1]);
      signal[1] = -1;
    }
  }
  if (guarded) {
    // The guard holds the install lock from now on, and removes it.
    if (kept.install_lock) {
      (void)kept.install_lock->close();
      kept.install_lock.reset();
    }
    environment.push_back(variable + std::to_string(signal[1]));
  } else if (!kept.scratch.empty()) {
    // Nothing would put the old program back should the new one not come
    // up: the new one is not started, and the old one goes back now.
    bool aside = false;
    // `keep_old` is left false, so the new program, which this call moves into the scratch, is
    // removed at once.
    UpdateStatus back = swap_program_folder(layout, kept.scratch / kUpdateProgramName, fs, aside);
    if (!back.ok()) {
      return update_error(fmt::format("no guard could be started for the new program, and the old program cannot be put back: {}",
                                      back.error().text));
    }
    remove_whole_scratch(kept.scratch, fs);
    remove_waiting_record(layout, fs);
    sync_folder(parent_of(layout), fs);
    return update_error("no guard could be started for the new program; the old program was put back");
  }
  // Taken only now that both lists are complete, since adding a string can move the others and
  // leave the pointers dangling.
  std::vector<char*> argv = pointers_of(arguments);
  std::vector<char*> envp = pointers_of(environment);

  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // Has to follow the line above, which marks every descriptor from 3 up to be closed by execve.
  // This takes the mark off the writing end alone, so the new program inherits just that one.
  if (guarded) ::fcntl(signal[1], F_SETFD, 0);
  ::execve(layout.executable.c_str(), argv.data(), envp.data());
  // Saved first, because the close below may change errno.
  const int error = errno;
  // The guard sees the pipe end without a word and puts the old program
  // back.
  if (guarded) ::close(signal[1]);
  return update_error(fmt::format("{} cannot be started: {}; its guard puts the old program back",
                                  layout.executable.string(), std::strerror(error)));
}

}  // namespace hesto
