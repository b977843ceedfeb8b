// A link put at the chosen name of a save between the look and the swap of
// its final move, with each call of that move failing in turn.
//
// The swap brings the link out at the part file's name and puts it back;
// whatever call fails, the save must be refused, the link kept (at the
// chosen name, or at the part file's name after a put-back that failed), the
// file it leads to untouched, and nothing but the writer's own file removed.
#pragma once

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "testing/fault_file_system.h"
#include "testing/temp_folder.h"

namespace hesto::testing {

// `save(files, chosen)` runs one save to `chosen` through `files` and says
// whether it succeeded. `file_name` is the chosen file's own name; an older
// file of that name lies there first.
inline void expect_a_failing_move_keeps_a_link_at_the_chosen_name(
    const char* file_name, const std::function<bool(FaultFileSystem&, const std::filesystem::path&)>& save) {
  for (int failing = 1; failing <= 6; ++failing) {
    SCOPED_TRACE(failing);
    TempFolder place;
    const std::filesystem::path chosen = place / "chosen" / file_name;
    const std::filesystem::path secret = place / "secret";
    std::filesystem::create_directories(chosen.parent_path());
    write_text(secret, "secret");
    write_text(chosen, "old");
    FaultFileSystem files;
    files.fail_move_call(failing);
    bool raced = false;
    files.before_move_call = [&](const FaultFileSystem::MoveCall& call) {
      if (call.kind == FaultFileSystem::MoveCall::Rename && call.mode == RenameMode::Exchange && !raced) {
        raced = true;
        std::filesystem::remove(chosen);
        std::filesystem::create_symlink(secret, chosen);
      }
    };
    EXPECT_FALSE(save(files, chosen));
    int links = 0;
    for (const auto& entry : std::filesystem::directory_iterator(chosen.parent_path())) {
      if (std::filesystem::is_symlink(entry.symlink_status())) {
        ++links;
        EXPECT_EQ(std::filesystem::read_symlink(entry.path()), secret) << entry.path();
      }
    }
    EXPECT_EQ(links, raced ? 1 : 0);
    EXPECT_EQ(read_text(secret), "secret");
    if (!raced) {
      EXPECT_EQ(read_text(chosen), "old");
    }
  }
}

}  // namespace hesto::testing
