#include "updater/launch_turn.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "testing/temp_folder.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

FileIdentity identity_of(const fs::path& path) { return real_file_system().entry_status(path).value().identity; }

// A launch's turn is one at a time per data folder, whoever takes it: a
// second taker waits for it, up to its wait, and has it once the first let
// go.
TEST(LaunchTurn, IsHeldByOneTakerAtATime) {
  TempFolder data;
  auto first = take_launch_turn(data.path(), real_file_system(), std::chrono::milliseconds(0));
  ASSERT_TRUE(first) << first.error().describe();
  auto second = take_launch_turn(data.path(), real_file_system(), std::chrono::milliseconds(30));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, EWOULDBLOCK);
  first.value().reset();
  EXPECT_TRUE(take_launch_turn(data.path(), real_file_system(), std::chrono::milliseconds(0)));
  EXPECT_FALSE(take_launch_turn(data / "missing", real_file_system(), std::chrono::milliseconds(0)));
}

// The guard tells who holds the office from the single-instance lock and
// what its holder wrote there: a window of the new release by its
// executable or its program folder (a wrapper that starts another file of
// it), another program only when it says so; nothing held, or anything but
// a lock file there, is nobody.
TEST(LaunchTurn, TheOfficesHolderIsToldByWhatItWroteInTheLock) {
  TempFolder root;
  const fs::path data = root / "data";
  fs::create_directories(data);
  const FileIdentity new_program{7, 70};
  const FileIdentity new_folder{7, 71};
  const FileIdentity other_program{7, 80};
  const FileIdentity other_folder{7, 81};
  const InstallLayout layout{root / "program", root / "program" / "hesto"};
  struct Case {
    const char* name;
    std::string text;
    bool held;
    OfficeHolder holder;
  } cases[] = {
      {"the new release's executable", office_holder_text({layout, new_program, other_folder}), true,
       OfficeHolder::NewRelease},
      {"another file of the new program folder", office_holder_text({layout, other_program, new_folder}), true,
       OfficeHolder::NewRelease},
      {"another program", office_holder_text({layout, other_program, other_folder}), true, OfficeHolder::Another},
      {"another program whose folder is not known", office_holder_text({layout, other_program, std::nullopt}), true,
       OfficeHolder::Another},
      {"a window that wrote nothing", "", true, OfficeHolder::NewRelease},
      {"a window that wrote what is no holder", "show\n", true, OfficeHolder::NewRelease},
      {"a lock no window holds", office_holder_text({layout, new_program, new_folder}), false, OfficeHolder::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_text(data / "instance.lock", c.text);
    auto lock = real_file_system().open_append(data / "instance.lock");
    ASSERT_TRUE(lock);
    if (c.held) {
      ASSERT_TRUE((*lock)->lock());
    }
    EXPECT_EQ(office_holder(data, new_program, new_folder, real_file_system()), c.holder);
  }
  EXPECT_EQ(office_holder_text({layout, {1, 2}, FileIdentity{3, 4}}), "1:2 3:4\n");
  EXPECT_EQ(office_holder_text({layout, {1, 2}, std::nullopt}), "1:2 -\n");
  fs::remove(data / "instance.lock");
  EXPECT_EQ(office_holder(data, new_program, new_folder, real_file_system()), OfficeHolder::None);
  ASSERT_EQ(::mkfifo((data / "instance.lock").c_str(), 0600), 0);
  EXPECT_EQ(office_holder(data, new_program, new_folder, real_file_system()), OfficeHolder::None);
}

// A launch follows its program folder only where an installed program's
// folder holds another program by now: another folder put at its path (an
// update's exchange, a put-back, install.sh) or another executable in it;
// not a folder without the marker, nor one moved away.
TEST(LaunchTurn, ALaunchFollowsOnlyAnInstalledFolderThatMovedOn) {
  TempFolder root;
  const fs::path program = root / "hesto";
  auto make_program = [](const fs::path& folder, bool marked) {
    fs::create_directories(folder);
    testing::write_text(folder / "hesto", "program of " + folder.filename().string());
    if (marked) testing::write_text(folder / ".hesto-program", "");
  };
  auto started_now = [&] {
    const InstallLayout layout{program, program / "hesto"};
    return StartedProgram{layout, identity_of(program / "hesto"), identity_of(program)};
  };
  make_program(program, true);
  StartedProgram started = started_now();
  EXPECT_FALSE(program_folder_moved_on(started, real_file_system()));

  // Another folder at its path: the new one's (or the old one put back).
  make_program(root / "other", true);
  fs::rename(program, root / "aside");
  fs::rename(root / "other", program);
  EXPECT_TRUE(program_folder_moved_on(started, real_file_system()));

  // Another executable in the same folder.
  started = started_now();
  testing::write_text(root / "replacement", "another executable");
  fs::rename(root / "replacement", program / "hesto");
  EXPECT_TRUE(program_folder_moved_on(started, real_file_system()));

  // A folder without the marker has nothing to follow; nor a folder gone.
  started = started_now();
  fs::remove(program / ".hesto-program");
  testing::write_text(root / "replacement", "another executable");
  fs::rename(root / "replacement", program / "hesto");
  EXPECT_FALSE(program_folder_moved_on(started, real_file_system()));
  fs::rename(program, root / "moved");
  EXPECT_FALSE(program_folder_moved_on(started, real_file_system()));
}

}  // namespace
}  // namespace hesto
