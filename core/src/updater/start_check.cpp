/*
 * Runs a program once as a child process and reports how it ended, together with what it wrote to
 * its standard error. The arguments and environment are built first, then the child is spawned
 * with a pipe as its standard error. The parent reads that pipe until it closes, then waits for
 * the exit status, with one deadline covering both steps. The outcome stays NotStarted until the
 * child's end is known or the time is up, so the early returns need not set it.
 */
#include "updater/start_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "updater/install_parts.h"

namespace fs_ns = std::filesystem;

namespace hesto {

using namespace install_parts;

StartCheck check_program_start(const fs_ns::path& executable, std::chrono::milliseconds timeout) {
  StartCheck check;
  // Everything the child needs is made before it exists: the program is
  // threaded, and posix_spawn runs nothing of ours in between.
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An inherited LD_BIND_NOW is dropped so that the entry added below is the only one.
    if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") || text.starts_with("LD_BIND_NOW=")) {
      continue;
    }
    environment.emplace_back(text);
  }
  environment.emplace_back("LD_BIND_NOW=1");
  // The pointers are taken only once the list is complete, because a growing vector moves its
  // strings and would leave them dangling.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = executable.string();
  std::string flag(kStartCheckFlag);
  char* argv[] = {program.data(), flag.data(), nullptr};

  int pipe_ends[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy made on descriptor 2 does
  // not carry the flag. The parent closes its own write end after the spawn, as the read would
  // otherwise never see the end of the stream.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    check.errors = fmt::format("no pipe: {}", std::strerror(errno));
    return check;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  posix_spawnattr_t attributes;
  init_clean_signal_attributes(attributes);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    check.errors = std::strerror(spawned);
    return check;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left_ms = [&deadline] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
  };
  // Its standard error until it closes it (it ended), or the time is up;
  // past the limit it is read on and dropped, so the child never blocks on it.
  bool open = true;
  char buffer[1024];
  while (open && left_ms() > 0) {
    pollfd wait{pipe_ends[0], POLLIN, 0};
    const int ready = ::poll(&wait, 1, left_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      open = false;
      break;
    }
    // With 4000 bytes kept, a read of 1024 adds only 96; at the limit the room is 0.
    const std::size_t room = kStartCheckErrorLimit - std::min(kStartCheckErrorLimit, check.errors.size());
    check.errors.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  pid_t ended = 0;
  // A closed standard error does not prove that the child has ended, so its status is asked for
  // every 10 ms. The status is asked for before the clock is looked at, so a child that ended just
  // in time still counts by its own result.
  while (true) {
    ended = ::waitpid(child, &status, WNOHANG);
    if (ended != 0 || left_ms() == 0) break;
    ::usleep(10000);
  }
  // The child has not been reaped yet, so its pid cannot have passed to another process. The
  // blocking wait after the kill leaves no zombie behind.
  if (ended == 0) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    check.outcome = StartCheck::Outcome::TimedOut;
    return check;
  }
  if (ended < 0) {
    check.errors = fmt::format("its end cannot be told: {}", std::strerror(errno));
    return check;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    check.outcome = StartCheck::Outcome::Passed;
    return check;
  }
  check.outcome = StartCheck::Outcome::Failed;
  // A child ended by SIGSEGV (11) gives 139.
  check.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return check;
}

std::string describe_start_check(const StartCheck& check) {
  std::string what;
  switch (check.outcome) {
    case StartCheck::Outcome::Passed: what = "it started"; break;
    case StartCheck::Outcome::Failed: what = fmt::format("it ended with status {}", check.exit_status); break;
    case StartCheck::Outcome::TimedOut: what = "it did not end in time"; break;
    case StartCheck::Outcome::NotStarted: what = "it could not be run"; break;
  }
  std::string errors = check.errors;
  while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r' || errors.back() == ' ')) errors.pop_back();
  // Trailing line ends are already gone, so only breaks inside the message become spaces.
  std::replace(errors.begin(), errors.end(), '\n', ' ');
  std::replace(errors.begin(), errors.end(), '\r', ' ');
  return errors.empty() ? what : fmt::format("{}: {}", what, errors);
}

}  // namespace hesto
