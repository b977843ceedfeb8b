/*
 * Tests the put-back record against a real temporary folder, through a FaultFileSystem that can
 * fail or stop a chosen step. The tests cover the path, the round trip, a write cut off at each
 * step, a failed rename, and content that must count as no record. Outcomes are checked through
 * read_put_back and also by looking at the folder and the raw text, because nullopt alone does not
 * tell an absent record from a broken one.
 */
#include "updater/put_back_record.h"

#include <gtest/gtest.h>

#include "testing/fault_file_system.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using testing::FaultFileSystem;
using testing::TempFolder;

// Each test gets its own temporary folder with a program folder at opt/hesto, so the record lands
// in opt, where the tests list the names.
class PutBackRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "opt" / "hesto");
    testing::write_text(temp_ / "opt" / "hesto" / ".hesto-program", "");
  }
  InstallLayout layout() const { return InstallLayout{temp_ / "opt" / "hesto", temp_ / "opt" / "hesto" / "hesto"}; }

  TempFolder temp_;
};

const PutBack kRecord{"1.0.23", "it ended", "2026-12-17T10:04:34.120Z"};

// An absent record is never the same as an expected one, so EXPECT_TRUE(same(...)) also checks
// that a record was read.
bool same(const std::optional<PutBack>& read, const PutBack& expected) {
  return read && read->version == expected.version && read->reason == expected.reason && read->at == expected.at;
}

TEST_F(PutBackRecordTest, LiesBesideTheProgramFolderUnderItsName) {
  EXPECT_EQ(put_back_record_path(layout()), temp_ / "opt" / ".hesto.put-back.json");
  // This layout need not exist on the disk, as the path is only composed. The space and the
  // capitals in the folder's name must come through unchanged.
  EXPECT_EQ(put_back_record_path(InstallLayout{"/home/a/My HESTO", "/home/a/My HESTO/hesto"}),
            fs::path("/home/a/.My HESTO.put-back.json"));
}

TEST_F(PutBackRecordTest, ReadsBackWhatWasRecordedAndIsGoneOnceCleared) {
  FaultFileSystem files;
  EXPECT_FALSE(read_put_back(layout(), files));
  // Two records are written in a row to show that the second replaces the first instead of failing
  // or lying beside it.
  ASSERT_TRUE(record_put_back(layout(), PutBack{"1.0.22", "it ended", "2026-12-16T09:00:00.000Z"}, files).ok());
  ASSERT_TRUE(record_put_back(layout(), kRecord, files).ok());
  EXPECT_TRUE(same(read_put_back(layout(), files), kRecord));
  // The exact list of names also shows that no temporary file of either write is left behind.
  EXPECT_EQ(testing::folder_names(temp_ / "opt"), (std::vector<std::string>{".hesto.put-back.json", "hesto"}));

  ASSERT_TRUE(clear_put_back(layout(), files).ok());
  EXPECT_FALSE(read_put_back(layout(), files));
  EXPECT_EQ(testing::folder_names(temp_ / "opt"), (std::vector<std::string>{"hesto"}));
  // Nothing to clear is no failure.
  EXPECT_TRUE(clear_put_back(layout(), files).ok());
}

// A stop at any step of the write, then a power cut: the record is the
// earlier one or the new one, whole, never a part; and once the write
// returned, the new one.
TEST_F(PutBackRecordTest, AStopAtAnyStepLeavesTheEarlierRecordOrTheNewOne) {
  // Differs from kRecord in all three fields, so a mix of the two records would match neither.
  const PutBack earlier{"1.0.22", "it did not come up in time", "2026-12-16T09:00:00.000Z"};
  int total = 0;
  {
    // A run without faults counts the steps of one write, so the loop below follows the code if
    // the number of steps changes.
    FaultFileSystem files;
    ASSERT_TRUE(record_put_back(layout(), kRecord, files).ok());
    total = static_cast<int>(files.steps().size());
    ASSERT_GE(total, 4);
  }
  for (const bool had_earlier : {false, true}) {
    // The last round stops one past the counted steps. With 4 steps the stops run from 1 to 5, and
    // at 5 the write has no step left to be cut.
    for (int stop = 1; stop <= total + 1; ++stop) {
      SCOPED_TRACE(::testing::Message() << "earlier " << had_earlier << ", stop at " << stop);
      // The count run and each earlier round may leave a record, so every round starts from a
      // known state.
      fs::remove(put_back_record_path(layout()));
      if (had_earlier) testing::write_text(put_back_record_path(layout()), put_back_text(earlier));
      FaultFileSystem files;
      files.stop_at(stop);
      const bool ok = record_put_back(layout(), kRecord, files).ok();
      // The loss comes before the reading, so that the read sees what a power cut would leave and
      // not data that was still unflushed.
      files.lose_unsynced_data();
      const std::optional<PutBack> read = read_put_back(layout(), files);
      if (ok) {
        EXPECT_TRUE(same(read, kRecord));
      } else if (had_earlier) {
        // A failed write may still have moved the new record into place, for instance when the
        // folder flush is what stopped, so both records are allowed.
        EXPECT_TRUE(same(read, earlier) || same(read, kRecord));
      } else {
        EXPECT_TRUE(!read || same(read, kRecord));
      }
      // In the round without an earlier record, a torn file would also read as nullopt and pass
      // the check above. Comparing the raw text catches it.
      if (fs::exists(put_back_record_path(layout()))) {
        const std::string text = testing::read_text(put_back_record_path(layout()));
        EXPECT_TRUE(text == put_back_text(kRecord) || text == put_back_text(earlier)) << text;
      }
    }
  }
}

TEST_F(PutBackRecordTest, AFailedWriteSaysWhereAndKeepsTheEarlierRecord) {
  FaultFileSystem files;
  ASSERT_TRUE(record_put_back(layout(), PutBack{"1.0.22", "it ended", "2026-12-16T09:00:00.000Z"}, files).ok());
  // By the time of the rename the new text has been written under another name, so this failure
  // also tests that the leftover is cleared away, which the list of names at the end confirms.
  files.fail_op(testing::FsOp::Rename, ENOSPC);
  UpdateStatus written = record_put_back(layout(), kRecord, files);
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().text.find(put_back_record_path(layout()).string()), std::string::npos) << written.error().text;
  EXPECT_EQ(read_put_back(layout(), files)->version, "1.0.22");
  EXPECT_EQ(testing::folder_names(temp_ / "opt"), (std::vector<std::string>{".hesto.put-back.json", "hesto"}));
}

TEST_F(PutBackRecordTest, WhatCannotBeReadCountsAsNone) {
  struct Case {
    const char* what;
    std::string text;
  };
  // The large case is well formed with all three members as strings, but its 70000 characters pass
  // the limit of 65536 bytes, so the size check is what turns it away.
  const std::vector<Case> cases{
      {"empty", ""},
      {"cut short", put_back_text(kRecord).substr(0, 20)},
      {"not an object", "[\"1.0.23\",\"it ended\",\"2026-12-17T10:04:34.120Z\"]"},
      {"a member missing", R"({"version":"1.0.23","reason":"it ended"})"},
      {"a member of another type", R"({"version":1,"reason":"it ended","at":"2026-12-17T10:04:34.120Z"})"},
      {"a member twice", R"({"version":"1.0.23","version":"1.0.24","reason":"r","at":"a"})"},
      {"too large", R"({"version":"1.0.23","reason":")" + std::string(70000, 'x') + R"(","at":"a"})"},
  };
  FaultFileSystem files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_text(put_back_record_path(layout()), c.text);
    EXPECT_FALSE(read_put_back(layout(), files));
  }
  // Members in another order and members it does not know are read.
  testing::write_text(put_back_record_path(layout()),
                      R"({"at":"2026-12-17T10:04:34.120Z","later":true,"reason":"it ended","version":"1.0.23"})");
  EXPECT_TRUE(same(read_put_back(layout(), files), kRecord));
  // A folder or a link at the name is no record.
  fs::remove(put_back_record_path(layout()));
  // The link leads to a complete record, so nullopt here can come only from the refusal of links,
  // not from the content.
  testing::write_text(temp_ / "elsewhere.json", put_back_text(kRecord));
  fs::create_symlink(temp_ / "elsewhere.json", put_back_record_path(layout()));
  EXPECT_FALSE(read_put_back(layout(), files));
  // This removes the link itself and not the file it leads to, which frees the name for the
  // folder.
  fs::remove(put_back_record_path(layout()));
  fs::create_directory(put_back_record_path(layout()));
  EXPECT_FALSE(read_put_back(layout(), files));
}

}  // namespace
}  // namespace hesto
