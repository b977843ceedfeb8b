#include "instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "data_folder.h"
#include "files/io_error.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

constexpr char kLockName[] = "instance.lock";
constexpr char kPipeName[] = "instance.pipe";
constexpr std::chrono::milliseconds kPipeRetry(50);

std::string failure(std::string_view what, int error) {
  return fmt::format("{}: {}", what, IoError{error}.kind_name());
}

// Makes the pipe anew (one left by an earlier run has no reader) and opens
// it for reading and writing, so that it never reads as ended between one
// writer and the next. Whatever stands at the name when the pipe is opened
// must be the pipe just made: a link or anything else is not read.
int open_new_pipe(const fs::path& path) {
  (void)::unlink(path.c_str());
  if (::mkfifo(path.c_str(), 0600) != 0) return -1;
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

// True once one line went into the running window's pipe. Opening for
// writing without blocking fails while nobody reads it (the first launch has
// not made or opened it yet, or the pipe is one left by an earlier run): that
// is tried again until `wait` has passed. Anything at the name that is not a
// pipe (a file, a folder, a link, followed nowhere) is no answer at once:
// nothing is written into it, since no window reads there.
bool tell_running_window(const fs::path& path, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      const bool pipe = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
      const bool written = pipe && ::write(fd, "show\n", 5) == 5;
      ::close(fd);
      if (written) return true;
      if (!pipe) return false;
    } else if (errno == ENXIO) {
      // No reader yet on a pipe; but a socket answers the same, and no
      // window ever reads one.
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) return false;
    } else if (errno != ENOENT && errno != EINTR) {
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPipeRetry);
  }
}

// Opens the lock file without following a link and without waiting: a pipe
// at that name would otherwise hold the start until someone wrote into it.
// A folder without write permission may still hold the lock file, which is
// then opened for reading. Answers -1 with errno set on failure.
int open_lock_file(const fs::path& path) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | kFlags);
  return fd;
}

// Whether the lock's name holds anything but a regular file or nothing.
bool odd_at(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Moves what stands at the lock's name (a pipe, a link, a folder, a socket,
// anything but a regular file) out of the way under a name of its own,
// "instance.lock.set-aside" or, when that is taken, the same with "-2",
// "-3" and so on; nothing is removed. Answers the name given, or an empty
// name with errno set.
std::string set_aside(const fs::path& data_folder) {
  const fs::path lock_path = data_folder / kLockName;
  for (int n = 1; n <= 1000; ++n) {
    const std::string name =
        n == 1 ? std::string(kLockName) + ".set-aside" : fmt::format("{}.set-aside-{}", kLockName, n);
    struct stat st;
    if (::lstat((data_folder / name).c_str(), &st) == 0) continue;
    if (errno != ENOENT) return {};
    if (::rename(lock_path.c_str(), (data_folder / name).c_str()) != 0) return {};
    return name;
  }
  errno = EEXIST;
  return {};
}

// Whether the open lock file is a regular file, the only lock that every
// launch takes in the same way.
bool regular(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Writes which program runs the window into the lock file it holds. A
// file opened only for reading, or a write that fails, leaves what was
// there: the guard then takes the window for one of the new release.
void write_holder(int lock, std::string_view holder) {
  if (holder.empty() || ::ftruncate(lock, 0) != 0) return;
  (void)!::pwrite(lock, holder.data(), holder.size(), 0);
}

}  // namespace

InstanceClaim claim_instance(const fs::path& data_folder, std::chrono::milliseconds wait) {
  std::unique_ptr<LaunchTurn> turn;
  InstanceClaim claim = claim_instance(data_folder, turn, {}, wait);
  turn.reset();
  return claim;
}

InstanceClaim claim_instance(const fs::path& data_folder, std::unique_ptr<LaunchTurn>& turn, std::string_view holder,
                             std::chrono::milliseconds wait) {
  using Role = InstanceClaim::Role;
  InstanceClaim claim;
  if (std::error_code made = make_private_folder(data_folder)) {
    claim.detail = failure("the data folder could not be made", made.value());
    return claim;
  }
  int turn_error = 0;
  if (!turn) {
    IoResult<std::unique_ptr<LaunchTurn>> taken = take_launch_turn(data_folder, real_file_system(), kClaimTurnWait);
    if (taken.ok()) {
      turn = std::move(taken).value();
    } else {
      turn_error = taken.error().code;
    }
  }
  const fs::path lock_path = data_folder / kLockName;
  int lock = open_lock_file(lock_path);
  const int open_error = errno;
  if (lock >= 0 && !regular(lock)) {
    ::close(lock);
    lock = -1;
  } else if (lock < 0 && !odd_at(lock_path)) {
    claim.detail = failure("the lock file could not be opened", open_error);
    return claim;
  }
  if (lock < 0) {
    // Something else stands at the lock's name: it is set aside and the
    // lock file made in its place, one launch at a time.
    if (!turn) {
      claim.detail = failure("the lock's name holds something else, and the data folder could not be locked",
                             turn_error != 0 ? turn_error : ENOLCK);
      return claim;
    }
    if (odd_at(lock_path)) {
      claim.set_aside = set_aside(data_folder);
      if (claim.set_aside.empty()) {
        claim.detail = failure("the lock's name holds something else, which could not be set aside", errno);
        return claim;
      }
    }
    lock = open_lock_file(lock_path);
    const int error = errno;
    if (lock < 0) {
      claim.detail = failure("the lock file could not be opened", error);
      return claim;
    }
    if (!regular(lock)) {
      ::close(lock);
      claim.detail = "the lock file is not a regular file";
      return claim;
    }
  }
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock);
    if (error != EWOULDBLOCK) {
      claim.detail = failure("the lock could not be taken", error);
      return claim;
    }
    // The window may take its time to read: no other launch, nor a guard,
    // waits for that.
    turn.reset();
    if (tell_running_window(data_folder / kPipeName, wait)) {
      claim.role = Role::Forwarded;
    } else {
      claim.role = Role::Unreached;
      claim.detail = "the running window did not read its pipe";
    }
    return claim;
  }
  // Held until the process ends: the descriptor is never closed, and no
  // program started from here inherits it.
  write_holder(lock, holder);
  claim.role = Role::First;
  claim.pipe = open_new_pipe(data_folder / kPipeName);
  if (claim.pipe < 0) claim.detail = failure("the pipe could not be made", errno);
  return claim;
}

bool take_instance_requests(int pipe) {
  bool any = false;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(pipe, buffer, sizeof buffer);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;
  }
}

}  // namespace hesto
