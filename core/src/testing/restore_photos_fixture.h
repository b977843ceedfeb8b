// An office of the restore tests whose photos were damaged since its backup:
// three photos, one cut short, one written over in the middle, one whole; a
// backup of them (held in the archive or in the shared photo store), the
// database damaged; "media" on the data folder's disk or on one of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "backup/backup_writer.h"
#include "clock/clock.h"
#include "testing/fault_file_system.h"
#include "testing/startup_fixture.h"
#include "testing/temp_folder.h"

namespace hesto::restore_photos_testing {

inline const Clock::WallTime kNow{std::chrono::seconds{1'780'000'000}};
inline constexpr std::string_view kCut = "aaaaaaaa-0000-4000-8000-000000000001";      // cut short to 10 bytes
inline constexpr std::string_view kWritten = "bbbbbbbb-0000-4000-8000-000000000002";  // one byte written over
inline constexpr std::string_view kWhole = "cccccccc-0000-4000-8000-000000000003";    // as recorded

inline std::string photo_bytes(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 251);
  return bytes;
}

// Whether the file holds exactly `bytes`; a failure tells the lengths only
// (the photos are too long to print).
inline ::testing::AssertionResult holds(const std::filesystem::path& path, std::string_view bytes) {
  const bool there = std::filesystem::exists(path);
  const std::string read = there ? startup_testing::read_bytes(path) : std::string();
  if (there && read == bytes) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << (there ? "" : " (missing)") << " holds " << read.size()
                                       << " bytes, not the " << bytes.size() << " expected";
}

struct Where {
  const char* name;
  bool in_store;  // the backup keeps its photos in the shared photo store
  bool own_disk;  // "media" leads to a disk of its own (moves into it answer EXDEV)
};

inline auto every_where() {
  return ::testing::Values(Where{"archive", false, false}, Where{"store", true, false},
                           Where{"archive_own_disk", false, true}, Where{"store_own_disk", true, true});
}

inline std::string where_name(const ::testing::TestParamInfo<Where>& info) { return info.param.name; }

class DamagedPhotosOffice : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    using namespace startup_testing;
    make_office(data.path());
    const std::pair<std::string_view, int> photos[] = {{kCut, 1}, {kWritten, 2}, {kWhole, 3}};
    for (const auto& [id, seed] : photos) {
      whole[std::string(id)] = photo_bytes(300000 + static_cast<std::size_t>(seed), seed);
      add_photo(data.path(), id, whole[std::string(id)]);
    }
    backup = data / "backups" / "auto-one.hestobak";
    std::filesystem::create_directories(data / "backups");
    auto prepared =
        prepare_backup_source(data.path(), kNow - std::chrono::hours(2), backup.string(), GetParam().in_store);
    ASSERT_TRUE(prepared.ok());
    ASSERT_TRUE(write_backup_archive(std::move(prepared).value()).ok());
    // The same bad morning: the database damaged, one photo cut short,
    // another written over in the middle.
    damage_database(data / "hesto.sqlite");
    previous = read_bytes(data / "hesto.sqlite");
    damaged[std::string(kCut)] = whole[std::string(kCut)].substr(0, 10);
    damaged[std::string(kWritten)] = whole[std::string(kWritten)];
    damaged[std::string(kWritten)][150000] ^= 0x40;
    for (const auto& [id, bytes] : damaged) write_file(data / "media" / id, bytes);
    if (GetParam().own_disk) {
      std::filesystem::create_directories(disk.path());
      std::filesystem::rename(data / "media", disk / "media");
      std::filesystem::create_symlink(disk / "media", data / "media");
    }
  }

  // Where "media" is a disk of its own, a rename of a backup's photo into it
  // answers EXDEV, as across disks: it is copied there. (The step names only
  // a rename's source, so a photo's move out of the work folder into the
  // broken folder is copied too, which a move on one disk may be.)
  void across_disks(testing::FaultFileSystem& through, const testing::FaultFileSystem::Step& step) {
    const bool into_media = step.op == testing::FsOp::Rename && step.path.parent_path().filename() == "media" &&
                            step.path.parent_path().parent_path().filename().string().starts_with("restore-work-");
    if (GetParam().own_disk && into_media) through.fail_op(testing::FsOp::Rename, EXDEV, 1);
  }

  std::filesystem::path live(std::string_view id) const {
    return (GetParam().own_disk ? disk / "media" : data / "media") / std::string(id);
  }

  // The office's damaged files back in place, the restores' folders gone.
  void lay_again() {
    for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("broken-") || name.starts_with("restore-work-")) std::filesystem::remove_all(entry.path());
    }
    for (const auto& entry : std::filesystem::directory_iterator(live(kWhole).parent_path())) {
      if (entry.path().filename().string().starts_with(".restore-aside-")) std::filesystem::remove_all(entry.path());
    }
    startup_testing::write_file(data / "hesto.sqlite", previous);
    for (const auto& [id, bytes] : damaged) {
      std::filesystem::remove_all(live(id));
      startup_testing::write_file(live(id), bytes);
    }
  }

  testing::TempFolder data;
  testing::TempFolder disk;
  testing::FaultFileSystem files;
  std::filesystem::path backup;
  std::filesystem::path work;
  std::string previous;
  std::map<std::string, std::string> whole;
  std::map<std::string, std::string> damaged;
  std::string log;
};

}  // namespace hesto::restore_photos_testing
