#include "instance_guard.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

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
    if (stale_pipe) {
      ASSERT_EQ(::mkfifo((data / "instance.pipe").c_str(), 0600), 0);
    }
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

// The window writes which program it runs into the lock it holds, for an
// update's guard to tell a window of its new release from another; a
// further launch writes nothing there, and gives its caller's launch turn
// back before it tells the window, so that a window slow to read holds up
// no launch and no guard; the first keeps the turn for its caller.
TEST(InstanceGuard, TheFirstLaunchSaysInItsLockWhichProgramItRuns) {
  const TempFolder data;
  auto turn = take_launch_turn(data.path(), real_file_system(), 0ms);
  ASSERT_TRUE(turn) << turn.error().describe();
  const InstanceClaim first = claim_instance(data.path(), *turn, "7:70 7:71\n", 2s);
  ASSERT_EQ(first.role, Role::First) << first.detail;
  EXPECT_TRUE(*turn) << "the first launch gave its caller's turn away";
  EXPECT_EQ(hesto::testing::read_text(data / "instance.lock"), "7:70 7:71\n");
  EXPECT_EQ(office_holder(data.path(), {7, 70}, std::nullopt, real_file_system()), OfficeHolder::NewRelease);
  EXPECT_EQ(office_holder(data.path(), {8, 80}, FileIdentity{7, 71}, real_file_system()), OfficeHolder::NewRelease);
  EXPECT_EQ(office_holder(data.path(), {8, 80}, FileIdentity{8, 81}, real_file_system()), OfficeHolder::Another);
  turn->reset();

  auto further_turn = take_launch_turn(data.path(), real_file_system(), 0ms);
  ASSERT_TRUE(further_turn);
  const InstanceClaim further = claim_instance(data.path(), *further_turn, "9:90 9:91\n", 2s);
  EXPECT_EQ(further.role, Role::Forwarded) << further.detail;
  EXPECT_FALSE(*further_turn) << "the turn was kept while the window was told";
  EXPECT_EQ(hesto::testing::read_text(data / "instance.lock"), "7:70 7:71\n");
  EXPECT_TRUE(take_instance_requests(first.pipe));
  ::close(first.pipe);
}

// A claim waits for the launch turn that another holds (an update's guard
// deciding, another launch), up to its wait, and then goes on without it,
// the window's lock taken as ever; only setting aside what stands at the
// lock's name needs the turn, and is not done without it.
TEST(InstanceGuard, AClaimGoesOnWithoutATurnItCannotHave) {
  const TempFolder data;
  auto held = take_launch_turn(data.path(), real_file_system(), 0ms);
  ASSERT_TRUE(held);
  auto started = std::chrono::steady_clock::now();
  const InstanceClaim first = claim_instance(data.path(), 2s);
  EXPECT_GE(std::chrono::steady_clock::now() - started, kClaimTurnWait);
  ASSERT_EQ(first.role, Role::First) << first.detail;
  ::close(first.pipe);

  const TempFolder odd;
  ASSERT_EQ(::mkfifo((odd / "instance.lock").c_str(), 0600), 0);
  auto held_there = take_launch_turn(odd.path(), real_file_system(), 0ms);
  ASSERT_TRUE(held_there);
  const InstanceClaim unturned = claim_instance(odd.path(), 2s);
  EXPECT_EQ(unturned.role, Role::Unguarded);
  EXPECT_NE(unturned.detail.find("the data folder could not be locked"), std::string::npos) << unturned.detail;
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(odd / "instance.lock")));
}

// A Unix socket bound at `path`, as another program may leave one; the
// name stays once the socket is closed.
void plant_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ::close(fd);
}

struct stat entry_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Anything but a regular file at the lock's name (a pipe, one this launch
// may only read among them, a link, a folder, a socket) neither holds the
// start up nor leaves it unguarded: it is set aside under a name of its
// own, whole and never removed (the next free name when one is taken), the
// lock is taken on a new file, and a further launch reaches the window. No
// file is made through a link.
TEST(InstanceGuard, SomethingElseAtTheLockNameIsSetAsideAndTheLockTaken) {
  enum class Planted { Pipe, PipeOnlyReadable, Link, LinkToFile, Folder, Socket };
  const char* names[] = {"a pipe", "a pipe only readable", "a link leading nowhere", "a link to a file",
                         "a folder, with the first set-aside name taken", "a socket"};
  for (const Planted planted : {Planted::Pipe, Planted::PipeOnlyReadable, Planted::Link, Planted::LinkToFile,
                                Planted::Folder, Planted::Socket}) {
    SCOPED_TRACE(names[static_cast<int>(planted)]);
    const TempFolder root;
    const fs::path data = root / "data";
    ASSERT_TRUE(fs::create_directory(data));
    const fs::path lock = data / "instance.lock";
    const fs::path elsewhere = root / "elsewhere";
    std::string set_aside = "instance.lock.set-aside";
    switch (planted) {
      case Planted::Pipe:
      case Planted::PipeOnlyReadable:
        ASSERT_EQ(::mkfifo(lock.c_str(), planted == Planted::Pipe ? 0600 : 0400), 0);
        break;
      case Planted::Link:
        fs::create_symlink(elsewhere, lock);
        break;
      case Planted::LinkToFile:
        write_text(elsewhere, "the user's file");
        fs::create_symlink(elsewhere, lock);
        break;
      case Planted::Folder:
        fs::create_directory(lock);
        write_text(lock / "inside", "kept");
        write_text(data / set_aside, "taken");
        set_aside += "-2";
        break;
      case Planted::Socket:
        plant_socket(lock);
        break;
    }
    const struct stat before = entry_of(lock);

    const std::optional<InstanceClaim> claim = claim_within(data, lock, 10s);
    if (!claim) {
      ADD_FAILURE() << "the start hung on the lock's name";
      continue;
    }
    EXPECT_EQ(claim->role, Role::First) << claim->detail;
    EXPECT_EQ(claim->set_aside, set_aside);
    EXPECT_GE(claim->pipe, 0);
    const struct stat kept = entry_of(data / set_aside);
    EXPECT_EQ(kept.st_ino, before.st_ino) << "not what stood at the lock's name";
    EXPECT_EQ(kept.st_mode & S_IFMT, before.st_mode & S_IFMT);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    if (planted == Planted::Folder) {
      EXPECT_EQ(hesto::testing::read_text(data / set_aside / "inside"), "kept");
      EXPECT_EQ(hesto::testing::read_text(data / "instance.lock.set-aside"), "taken");
    }
    if (planted == Planted::Link) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))) << "made through the link";
    }
    if (planted == Planted::LinkToFile) {
      EXPECT_EQ(hesto::testing::read_text(elsewhere), "the user's file");
    }

    const InstanceClaim further = claim_instance(data, 2s);
    EXPECT_EQ(further.role, Role::Forwarded) << further.detail;
    EXPECT_TRUE(further.set_aside.empty());
    if (claim->pipe >= 0) {
      EXPECT_TRUE(take_instance_requests(claim->pipe));
      ::close(claim->pipe);
    }
  }
}

// Launches that find a pipe at the lock's name at the same moment: one
// runs the window, every other reaches it, and only the pipe was set aside,
// never the lock file another launch had just made.
TEST(InstanceGuard, LaunchesAtOnceBesideSomethingElseAtTheLockNameOpenOneWindow) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const TempFolder data;
    ASSERT_EQ(::mkfifo((data / "instance.lock").c_str(), 0600), 0);
    std::vector<std::future<InstanceClaim>> launches;
    for (int launch = 0; launch < 4; ++launch) {
      launches.push_back(std::async(std::launch::async, [&] { return claim_instance(data.path(), 5s); }));
    }
    std::vector<InstanceClaim> claims;
    for (auto& launch : launches) claims.push_back(launch.get());
    int first = 0, forwarded = 0;
    for (const InstanceClaim& claim : claims) {
      first += claim.role == Role::First ? 1 : 0;
      forwarded += claim.role == Role::Forwarded ? 1 : 0;
      if (claim.pipe >= 0) ::close(claim.pipe);  // once every launch has ended
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(forwarded, 3);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"instance.lock", "instance.lock.set-aside", "instance.pipe"}));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(data / "instance.lock.set-aside")));
  }
}

// A further launch writes its line into a pipe only. Anything else at the
// pipe's name, a file, a folder, a socket, a link (even to a pipe a window
// reads), is no answer, at once and without a byte written into it or
// through it.
TEST(InstanceGuard, APipeNameHoldingAnythingButAPipeIsUnreachedAtOnce) {
  enum class Planted { File, Folder, Socket, LinkToFile, LinkToReadPipe };
  const char* names[] = {"a file", "a folder", "a socket", "a link to a file", "a link to a pipe being read"};
  for (const Planted planted :
       {Planted::File, Planted::Folder, Planted::Socket, Planted::LinkToFile, Planted::LinkToReadPipe}) {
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
      case Planted::Socket:
        plant_socket(pipe);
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
    if (planted == Planted::File) {
      EXPECT_EQ(fs::file_size(pipe), 0u);
    }
    if (planted == Planted::LinkToFile) {
      EXPECT_EQ(fs::file_size(target), 0u);
    }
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
