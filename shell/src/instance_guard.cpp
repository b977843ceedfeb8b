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
    } else if (errno != ENXIO && errno != ENOENT && errno != EINTR) {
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

}  // namespace

InstanceClaim claim_instance(const fs::path& data_folder, std::chrono::milliseconds wait) {
  using Role = InstanceClaim::Role;
  InstanceClaim claim;
  if (std::error_code made = make_private_folder(data_folder)) {
    claim.detail = failure("the data folder could not be made", made.value());
    return claim;
  }
  const fs::path lock_path = data_folder / kLockName;
  const int lock = open_lock_file(lock_path);
  if (lock < 0) {
    claim.detail = failure("the lock file could not be opened", errno);
    return claim;
  }
  // Only a regular file is a lock that every launch takes in the same way.
  struct stat lock_status;
  if (::fstat(lock, &lock_status) != 0 || !S_ISREG(lock_status.st_mode)) {
    ::close(lock);
    claim.detail = "the lock file is not a regular file";
    return claim;
  }
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock);
    if (error != EWOULDBLOCK) {
      claim.detail = failure("the lock could not be taken", error);
      return claim;
    }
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
