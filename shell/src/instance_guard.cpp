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
// writer and the next.
int open_new_pipe(const fs::path& path) {
  (void)::unlink(path.c_str());
  if (::mkfifo(path.c_str(), 0600) != 0) return -1;
  return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// True once one line went into the running window's pipe. Opening for
// writing without blocking fails while nobody reads it (the first launch has
// not opened it yet, or the pipe is one left by an earlier run).
bool tell_running_window(const fs::path& path, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const bool written = ::write(fd, "show\n", 5) == 5;
      ::close(fd);
      if (written) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPipeRetry);
  }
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
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A folder without write permission may still hold the lock file.
  if (lock < 0 && (errno == EACCES || errno == EROFS)) lock = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (lock < 0) {
    claim.detail = failure("the lock file could not be opened", errno);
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
