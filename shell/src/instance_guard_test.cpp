#include "instance_guard.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace fs = std::filesystem;

namespace hesto {
namespace {

using hesto::testing::TempFolder;
using hesto::testing::write_text;
using Role = InstanceClaim::Role;
using namespace std::chrono_literals;

// Takes from the calling thread alone (Linux keeps capabilities per thread,
// and the raw system call changes only the caller) the right to pass over
// file permissions, so that a file the owner may only read is refused for
// writing even when the tests run as root. True when the thread now obeys
// file permissions.
bool obey_file_permissions_on_this_thread() {
  if (::geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[capability / 32].effective &= ~(1u << (capability % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Claims `data` on a thread that obeys file permissions. nullopt when the
// claim had not ended after `bound` (a start that hangs): the claim is then
// freed by a writer opening the pipe at `fifo`, for which its opening waits,
// so that the thread can be joined.
std::optional<InstanceClaim> claim_within(const fs::path& data, const fs::path& fifo, std::chrono::seconds bound) {
  std::future<std::optional<InstanceClaim>> claimed = std::async(std::launch::async, [&]() -> std::optional<InstanceClaim> {
    if (!obey_file_permissions_on_this_thread()) {
      ADD_FAILURE() << "the thread could not drop its right to pass over file permissions";
      return std::nullopt;
    }
    return claim_instance(data, 2s);
  });
  if (claimed.wait_for(bound) == std::future_status::ready) return claimed.get();
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  claimed.wait();
  if (writer >= 0) ::close(writer);
  return std::nullopt;
}

TEST(InstanceGuard, FurtherLaunchesReachTheFirstThroughItsPipe) {
  const TempFolder root;
  const fs::path data = root / "data" / "com.hesto.realestate";
  const InstanceClaim first = claim_instance(data);
  ASSERT_EQ(first.role, Role::First) << first.detail;
  ASSERT_GE(first.pipe, 0);
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(take_instance_requests(first.pipe));

  for (int launch = 0; launch < 2; ++launch) {
    const InstanceClaim further = claim_instance(data, 2s);
    EXPECT_EQ(further.role, Role::Forwarded) << further.detail;
    EXPECT_EQ(further.pipe, -1);
  }
  EXPECT_TRUE(take_instance_requests(first.pipe));
  EXPECT_FALSE(take_instance_requests(first.pipe));  // both lines were taken
}

// Who holds the lock when the pipe has no reader: a launch still starting, or
// a pipe left by an earlier run beside a lock taken anew.
TEST(InstanceGuard, AHeldLockWithoutAReaderIsUnreachedNeverAFirstLaunch) {
  for (const bool stale_pipe : {false, true}) {
    SCOPED_TRACE(stale_pipe ? "a pipe left by an earlier run" : "no pipe yet");
    const TempFolder data;
    if (stale_pipe) ASSERT_EQ(::mkfifo((data / "instance.pipe").c_str(), 0600), 0);
    const int holder = ::open((data / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const auto started = std::chrono::steady_clock::now();
    const InstanceClaim further = claim_instance(data.path(), 300ms);
    EXPECT_EQ(further.role, Role::Unreached);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    ::close(holder);
  }
}

// The system drops the lock of a program that ended: the next launch is the
// first again and makes its own pipe in place of the one left behind.
TEST(InstanceGuard, ALockLeftByAnEndedRunIsFree) {
  const TempFolder data;
  write_text(data / "instance.lock", "");
  ASSERT_EQ(::mkfifo((data / "instance.pipe").c_str(), 0600), 0);
  const InstanceClaim first = claim_instance(data.path());
  ASSERT_EQ(first.role, Role::First) << first.detail;
  ASSERT_GE(first.pipe, 0);
  EXPECT_EQ(claim_instance(data.path(), 2s).role, Role::Forwarded);
  EXPECT_TRUE(take_instance_requests(first.pipe));
}

// A start neither waits on what stands at the lock's name nor takes its lock
// on anything but a regular file there: not on a pipe (one this launch may
// only read, whose opening for reading would wait for a writer that never
// comes, among them), and not through a link (which would make the lock file
// wherever it points).
TEST(InstanceGuard, ALockNameHoldingAnythingButAFileRunsUnguardedWithoutWaiting) {
  enum class Planted { Pipe, PipeOnlyReadable, Link };
  for (const Planted planted : {Planted::Pipe, Planted::PipeOnlyReadable, Planted::Link}) {
    SCOPED_TRACE(planted == Planted::Pipe ? "a pipe" : planted == Planted::Link ? "a link" : "a pipe only readable");
    const TempFolder root;
    const fs::path data = root / "data";
    ASSERT_TRUE(fs::create_directory(data));
    const fs::path lock = data / "instance.lock";
    const fs::path elsewhere = root / "elsewhere";
    if (planted == Planted::Link) {
      fs::create_symlink(elsewhere, lock);
    } else {
      ASSERT_EQ(::mkfifo(lock.c_str(), planted == Planted::Pipe ? 0600 : 0400), 0);
    }

    const std::optional<InstanceClaim> claim = claim_within(data, lock, 10s);
    if (!claim) {
      ADD_FAILURE() << "the start hung on the lock's name";
      continue;
    }
    EXPECT_EQ(claim->role, Role::Unguarded);
    EXPECT_EQ(claim->pipe, -1);
    EXPECT_FALSE(claim->detail.empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))) << "a file was made through the link";
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "instance.pipe")));
  }
}

// A further launch writes its line into a pipe only. Anything else at the
// pipe's name, a file, a folder, a link (even to a pipe a window reads), is no
// answer, at once and without a byte written into it or through it.
TEST(InstanceGuard, APipeNameHoldingAnythingButAPipeIsUnreachedAtOnce) {
  enum class Planted { File, Folder, LinkToFile, LinkToReadPipe };
  const char* names[] = {"a file", "a folder", "a link to a file", "a link to a pipe being read"};
  for (const Planted planted : {Planted::File, Planted::Folder, Planted::LinkToFile, Planted::LinkToReadPipe}) {
    SCOPED_TRACE(names[static_cast<int>(planted)]);
    const TempFolder data;
    const fs::path pipe = data / "instance.pipe";
    const fs::path target = data / "target";
    int reader = -1;
    switch (planted) {
      case Planted::File:
        write_text(pipe, "");
        break;
      case Planted::Folder:
        fs::create_directory(pipe);
        break;
      case Planted::LinkToFile:
        write_text(target, "");
        fs::create_symlink(target, pipe);
        break;
      case Planted::LinkToReadPipe:
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
        reader = ::open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        fs::create_symlink(target, pipe);
        break;
    }
    const int holder = ::open((data / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    // The wait is long so that an answer given only once it ran out shows.
    const auto started = std::chrono::steady_clock::now();
    const InstanceClaim further = claim_instance(data.path(), 30s);
    EXPECT_EQ(further.role, Role::Unreached);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "the launch waited for an answer";
    if (planted == Planted::File) EXPECT_EQ(fs::file_size(pipe), 0u);
    if (planted == Planted::LinkToFile) EXPECT_EQ(fs::file_size(target), 0u);
    if (reader >= 0) {
      EXPECT_FALSE(take_instance_requests(reader)) << "a line went through the link";
      ::close(reader);
    }
    ::close(holder);
  }
}

TEST(InstanceGuard, AFolderThatCannotBeMadeRunsUnguarded) {
  const TempFolder root;
  write_text(root / "file", "x");
  const InstanceClaim claim = claim_instance(root / "file" / "com.hesto.realestate", 100ms);
  EXPECT_EQ(claim.role, Role::Unguarded);
  EXPECT_EQ(claim.pipe, -1);
  EXPECT_NE(claim.detail.find("the data folder could not be made"), std::string::npos) << claim.detail;
}

}  // namespace
}  // namespace hesto
