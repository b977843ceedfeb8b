/*
 * Pins the restore rules at their edges: the last accepted value and the first refused one.
 * Manifest cases start from one valid manifest and spoil a single thing, so that a refusal can be
 * traced to that change. The later tests cover helpers for backup names, destination space and FAT
 * limits, which restore_rules.h does not declare.
 */
#include "backup/restore_rules.h"

#include <gtest/gtest.h>

#include "backup/backup_rules.h"

namespace hesto {
namespace {

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Uses the newest accepted version and schema, and an external photo, which only version 2 allows.
// The format is left at the Manifest default, so the passing checks below also rely on that
// default. Its sizes add up to 150.
Manifest good_manifest() {
  Manifest m;
  m.version = 2;
  m.schema_version = 5;
  m.files = {{"hesto.sqlite", std::string(64, 'a'), 100, false}, {"media/" + kId, std::string(64, 'b'), 50, true}};
  return m;
}

TEST(BackupFilePath, AcceptsOnlyTheDatabaseAndMediaIds) {
  EXPECT_TRUE(is_backup_file_path("hesto.sqlite"));
  EXPECT_TRUE(is_backup_file_path("media/" + kId));
  EXPECT_TRUE(is_backup_file_path("media/0F8FAD5B-D9CB-469F-A165-70867728950E"));
  EXPECT_TRUE(is_backup_file_path("media/" + std::string(36, '-')));
  // Several of these have the right length of 42 and so reach the later tests: the final "g", the
  // slash inside the id and the byte 0xC3 fail on their character, and the backslash form fails on
  // the prefix.
  const std::string refused[] = {
      "media/" + kId.substr(1),  "media/" + kId + "0", "media/0f8fad5b-d9cb-469f-a165-70867728950g",
      "media/../../../etc/passwd-0000000000",          "/etc/passwd",  "media\\" + kId,
      "media/0f8fad5b/d9cb-469f-a165-70867728950e",    "./hesto.sqlite", "HESTO.SQLITE", "manifest.json",
      "media/" + kId.substr(0, 35) + "\xc3",           "",
  };
  for (const std::string& path : refused) EXPECT_FALSE(is_backup_file_path(path)) << path;
}

TEST(RestoreManifestCheck, RefusesEachBadForm) {
  // Lambdas that capture nothing convert to the plain function pointer held in change.
  struct Case {
    const char* what;
    void (*change)(Manifest&);
    const char* code;
  };
  const Case cases[] = {
      {"foreign format", [](Manifest& m) { m.format = "other-backup"; }, "BACKUP_CORRUPT"},
      {"version 3", [](Manifest& m) { m.version = 3; }, "BACKUP_CORRUPT"},
      {"version 0", [](Manifest& m) { m.version = 0; }, "BACKUP_CORRUPT"},
      {"schema 6", [](Manifest& m) { m.schema_version = 6; }, "VERSION_UNSUPPORTED"},
      {"external in version 1", [](Manifest& m) { m.version = 1; }, "BACKUP_CORRUPT"},
      {"external database", [](Manifest& m) { m.files[0].external = true; }, "BACKUP_CORRUPT"},
      {"repeated path", [](Manifest& m) { m.files.push_back(m.files[1]); }, "BACKUP_CORRUPT"},
      {"no database", [](Manifest& m) { m.files.erase(m.files.begin()); }, "BACKUP_CORRUPT"},
      {"database twice", [](Manifest& m) { m.files.push_back(m.files[0]); }, "BACKUP_CORRUPT"},
      {"path trick", [](Manifest& m) { m.files[1].path = "media/../hesto.sqlite"; }, "BACKUP_CORRUPT"},
      {"over 1 TiB", [](Manifest& m) { m.files[0].bytes = kMaxRestoreTotalBytes; }, "BACKUP_CORRUPT"},
      {"overflow", [](Manifest& m) { m.files[0].bytes = UINT64_MAX; }, "BACKUP_CORRUPT"},
  };
  // Each case gets a fresh manifest, so one change cannot leak into the next. ASSERT stops before
  // error() is read from a result that holds a value.
  for (const Case& c : cases) {
    Manifest m = good_manifest();
    c.change(m);
    auto checked = check_manifest_for_restore(m);
    ASSERT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(checked.error().code, c.code) << c.what;
  }
  auto ok = check_manifest_for_restore(good_manifest());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 150u);
  Manifest at_limit = good_manifest();
  // The photo's 50 bytes bring the sum to exactly 1 TiB, which is still accepted. The "over 1 TiB"
  // case above ends 50 bytes beyond it.
  at_limit.files[0].bytes = kMaxRestoreTotalBytes - 50;
  EXPECT_TRUE(check_manifest_for_restore(at_limit).ok());
}

TEST(RestoreManifestCheck, Messages) {
  EXPECT_EQ(backup_corrupt_error().message, "ملف النسخة الاحتياطية تالف أو غير مكتمل. لم يتغير أي شيء في بياناتك.");
  EXPECT_EQ(version_unsupported_error().code, "VERSION_UNSUPPORTED");
}

// One byte under 1 MiB passes at any ratio. At 1 MiB, 5000 compressed bytes give 209 and fail, a
// ratio of exactly 200 passes, and a compressed size of 0 counts as 1, giving 1048576.
TEST(CompressionRatio, BoundsLargeEntries) {
  EXPECT_TRUE(compression_ratio_acceptable(1048575, 1));
  EXPECT_FALSE(compression_ratio_acceptable(1048576, 5000));  // 209
  EXPECT_TRUE(compression_ratio_acceptable(1048576 * 200, 1048576));
  EXPECT_FALSE(compression_ratio_acceptable(1048576, 0));
}

TEST(RestoreSpace, NeedsTotalPlus256MiB) {
  EXPECT_TRUE(restore_space_enough(1000 + 268435456ull, 1000));
  EXPECT_FALSE(restore_space_enough(999 + 268435456ull, 1000));
  EXPECT_TRUE(restore_space_enough(std::nullopt, 1000));
}

// The chosen moment falls on different dates in UTC and Baghdad, so a stamp made from UTC would
// fail here.
TEST(BackupNames, Stamp) {
  // 2026-03-01 21:30:05 UTC is 2026-03-02 00:30:05 in Baghdad (UTC+3).
  const auto t = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{21} +
                 std::chrono::minutes{30} + std::chrono::seconds{5};
  EXPECT_EQ(backup_stamp(t), "20260302-003005");
  EXPECT_EQ(manual_backup_file_name(t), "hesto-backup-20260302-003005.hestobak");
}

// For the same size, true adds 21048576 bytes and false adds 268435456. Close to the top of the
// range the answer must stop at UINT64_MAX instead of wrapping to a small need.
TEST(BackupSpace, DestinationNeed) {
  EXPECT_EQ(destination_space_need(1000000000, true), 1021048576u);
  EXPECT_EQ(destination_space_need(1000000000, false), 1268435456u);
  EXPECT_EQ(destination_space_need(UINT64_MAX - 5, false), UINT64_MAX);
}

// An unknown file system is not treated as FAT, and neither is exFAT.
TEST(BackupFat, LimitAndMessage) {
  EXPECT_TRUE(is_fat_file_system(std::string("FAT32")));
  EXPECT_TRUE(is_fat_file_system(std::string("MSDOS")));
  EXPECT_FALSE(is_fat_file_system(std::string("EXFAT")));
  EXPECT_FALSE(is_fat_file_system(std::nullopt));
  const CoreError e = fat32_limit_error(kFatLimitBytes);
  EXPECT_EQ(e.code, "BACKUP_FAT32_LIMIT");
  EXPECT_NE(e.message.find("نحو 3.9 غيغابايت"), std::string::npos) << e.message;
}

}  // namespace
}  // namespace hesto
