/*
 * Runs both pruning functions on real temporary folders and checks which names are left and what
 * was logged. The backups are real ZIP archives, built in memory by ZipWriter over a string and
 * then written to disk. Their modification times are set by hand, because pruning depends on age.
 */
#include "backup/backup_pruning.h"

#include <gtest/gtest.h>

#include "backup/manifest.h"
#include "backup/zip_writer.h"
#include "testing/backup_fixture.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using namespace hesto::backup_testing;
using hesto::testing::LogCapture;
using hesto::testing::TempFolder;

class StringSink final : public ArchiveSink {
 public:
  IoStatus append(std::string_view bytes) override {
    out += bytes;
    return {};
  }
  IoStatus write_at(std::uint64_t offset, std::string_view bytes) override {
    // Overwrites bytes already appended, without changing the length when the range lies inside
    // `out`; an offset past the end makes std::string::replace throw.
    out.replace(offset, bytes.size(), bytes);
    return {};
  }
  std::string out;
};

// A store backup whose manifest lists the given photos as external.
void write_store_backup(const fs::path& path, const std::vector<std::string>& photos, int hours_old) {
  // The archive gets the manifest as its one entry, without the database or photos it names: the
  // cleaning looks only at the manifest's file list.
  Manifest manifest;
  manifest.created_at = "2026-01-01T00:00:00.000Z";
  manifest.files.push_back(ManifestFile{"hesto.sqlite", std::string(64, '0'), 1, false});
  for (const std::string& id : photos) manifest.files.push_back(ManifestFile{"media/" + id, std::string(64, '0'), 1, true});
  StringSink sink;
  ZipWriter writer(sink);
  // A failed ASSERT here returns from this helper only; the calling test records the failure but
  // runs on.
  ASSERT_TRUE(writer.begin_entry("manifest.json", ZipMethod::Deflated).ok());
  ASSERT_TRUE(writer.write(write_manifest_json(manifest)).ok());
  ASSERT_TRUE(writer.finish_entry().ok());
  ASSERT_TRUE(writer.finish().ok());
  write_bytes(path, sink.out);
  // Backups written within moments of each other get clearly different ages this way, so
  // newest-first order does not depend on the clock's resolution.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours_old));
}

TEST(PrunePreRestore, KeepsTheTwoNewest) {
  TempFolder backups;
  for (int n = 1; n <= 4; ++n) write_store_backup(backups / ("pre-restore-" + std::to_string(n) + ".hestobak"), {}, n);
  // The oldest file of all, yet it stays: without the prefix it is neither counted nor removed.
  write_store_backup(backups / "auto-old.hestobak", {}, 100);
  prune_pre_restore_backups(backups.path());
  EXPECT_EQ(folder_names(backups.path()),
            (std::vector<std::string>{"auto-old.hestobak", "pre-restore-1.hestobak", "pre-restore-2.hestobak"}));
}

TEST(CleanPhotoStore, RemovesOnlyPhotosNoReadableBackupLists) {
  TempFolder backups;
  for (const char* id : {"a", "b", "c"}) write_bytes(backups / "media" / id, id);
  write_store_backup(backups / "auto-1.hestobak", {"a"}, 1);
  write_store_backup(backups / "pre-restore-1.hestobak", {"b"}, 2);
  // Not a ZIP archive, so it counts as damaged and is skipped. The cleaning goes on, and of a, b
  // and c only c is listed nowhere.
  write_bytes(backups / "auto-2.hestobak", "damaged");
  LogCapture log;
  clean_photo_store(backups.path());
  const auto lines = log.stop();
  EXPECT_EQ(folder_names(backups / "media"), (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN media store: backup auto-2.hestobak is not a readable backup"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO media store: 1 unused files removed"), lines.end());
}

TEST(CleanPhotoStore, ABackupThatCannotBeReadStopsTheCleaning) {
  TempFolder backups;
  for (const char* id : {"a", "b"}) write_bytes(backups / "media" / id, id);
  write_store_backup(backups / "auto-1.hestobak", {"a"}, 1);
  // A dangling link is listed by name but cannot be opened, which is a read failure and not
  // damage. Photo b, which auto-1 does not list, must therefore survive.
  fs::create_symlink(backups / "nowhere", backups / "auto-2.hestobak");
  LogCapture log;
  clean_photo_store(backups.path());
  EXPECT_EQ(log.stop(),
            std::vector<std::string>{"WARN media store not cleaned: backup auto-2.hestobak could not be read"});
  EXPECT_EQ(folder_names(backups / "media"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace hesto
