#include "instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace fs = std::filesystem;

namespace hesto {
namespace {

using hesto::testing::TempFolder;
using hesto::testing::write_text;
using Role = InstanceClaim::Role;
using namespace std::chrono_literals;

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
