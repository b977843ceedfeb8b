/*
 * Lays out data folders by hand as a stopped restore would leave them, runs
 * recover_interrupted_restore once on each, and compares the answer and the resulting files. No
 * restore runs here: put writes the starting state from a map of relative paths to contents, and
 * listing reads the folder back into such a map. Since the maps are compared whole, a leftover
 * file or folder fails a case just as a missing one does. Further tests check the log lines and
 * the journal's text form, on which the choice of folders rests.
 */
#include "backup/restore_recovery.h"

#include <gtest/gtest.h>

#include <map>

#include "testing/temp_folder.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using hesto::testing::TempFolder;
using hesto::testing::read_text;
using hesto::testing::write_text;

// Both names have to pass is_restore_folder_name; otherwise the recovery would ignore the journal
// and the cases would test the path without one.
constexpr const char* kOld = "restore-old-0a1b";
constexpr const char* kWork = "restore-work-2c3d";

// The data folder as "name=content" lines, folders as "name/".
std::map<std::string, std::string> listing(const fs::path& data) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    const std::string rel = fs::relative(e.path(), data).string();
    // The key carries no slash; a folder is marked by the value "/", so {"media", "/"} in an
    // expected map is the folder itself.
    out[rel] = e.is_directory() ? "/" : read_text(e.path());
  }
  return out;
}

// Creates the parent folders, but cannot make an empty one. Cases that need a bare work or old
// folder therefore put a ".keep" file in it.
void put(const fs::path& data, const std::string& rel, const std::string& content) {
  fs::create_directories((data / rel).parent_path());
  write_text(data / rel, content);
}

// `extra` is pasted in after "hold" and must begin with its own comma: journal(false,
// ",\"rollback\":true") ends in "hold":false,"rollback":true}.
std::string journal(bool hold, const char* extra = "") {
  return std::string("{\"old\":\"") + kOld + "\",\"work\":\"" + kWork + "\",\"hold\":" + (hold ? "true" : "false") +
         extra + "}";
}

struct Case {
  const char* name;
  // Only files are listed here, since put makes their folders; `after` has to name the folders as
  // well.
  std::map<std::string, std::string> before;
  std::optional<RestoreOutcome> outcome;
  std::map<std::string, std::string> after;
};

TEST(RestoreRecovery, SettlesEveryPointARestoreCanStopAt) {
  // The two contents differ, so the listing shows which database ended up in place.
  const std::string old_db = "old-db", new_db = "new-db";
  const std::string o = std::string(kOld) + "/", w = std::string(kWork) + "/";
  // The cases with a journal follow the order of the renames: side files aside, media aside,
  // database in, media in. In "live media set aside" the new database is still in the work folder,
  // so the old media go back. One rename later, in "restored database in place", it has left that
  // folder, so the new media move in and the restore counts as completed. The rollback cases then
  // stop the way back at three points.
  const std::vector<Case> cases = {
      {"nothing to do", {{"hesto.sqlite", old_db}, {"media/a", "old"}}, std::nullopt,
       {{"hesto.sqlite", old_db}, {"media", "/"}, {"media/a", "old"}}},
      {"before the journal",
       {{"hesto.sqlite", old_db}, {"media/a", "old"}, {w + "hesto.sqlite", new_db}, {w + "media/b", "new"},
        {o + ".keep", ""}},
       std::nullopt, {{"hesto.sqlite", old_db}, {"media", "/"}, {"media/a", "old"}}},
      {"companion file moved aside",
       {{"restore.journal", journal(false)}, {"hesto.sqlite", old_db}, {"media/a", "old"},
        {o + "hesto.sqlite-wal", "wal"}, {o + "hesto.sqlite", old_db}, {w + "hesto.sqlite", new_db},
        {w + "media/b", "new"}},
       RestoreOutcome::RolledBack,
       {{"hesto.sqlite", old_db}, {"hesto.sqlite-wal", "wal"}, {"media", "/"}, {"media/a", "old"}}},
      {"live media set aside",
       {{"restore.journal", journal(false)}, {"hesto.sqlite", old_db}, {o + "media/a", "old"},
        {o + "hesto.sqlite", old_db}, {w + "hesto.sqlite", new_db}, {w + "media/b", "new"}},
       RestoreOutcome::RolledBack, {{"hesto.sqlite", old_db}, {"media", "/"}, {"media/a", "old"}}},
      {"restored database in place",
       {{"restore.journal", journal(false)}, {"hesto.sqlite", new_db}, {o + "media/a", "old"},
        {o + "hesto.sqlite", old_db}, {w + "media/b", "new"}},
       RestoreOutcome::Completed, {{"hesto.sqlite", new_db}, {"media", "/"}, {"media/b", "new"}}},
      {"restored media in place",
       {{"restore.journal", journal(false)}, {"hesto.sqlite", new_db}, {"media/b", "new"}, {o + "media/a", "old"},
        {o + "hesto.sqlite", old_db}, {w + ".keep", ""}},
       RestoreOutcome::Completed, {{"hesto.sqlite", new_db}, {"media", "/"}, {"media/b", "new"}}},
      {"finished, journal gone",
       {{"hesto.sqlite", new_db}, {"media/b", "new"}, {o + "media/a", "old"}, {o + "restore-finished", "finished"}},
       std::nullopt, {{"hesto.sqlite", new_db}, {"media", "/"}, {"media/b", "new"}}},
      {"rolled back, clean-up not done",
       {{"restore.journal", journal(false, ",\"settled\":\"rolledBack\"")}, {"hesto.sqlite", old_db},
        {"media/a", "old"}, {w + "media-rejected/b", "new"}},
       RestoreOutcome::RolledBack, {{"hesto.sqlite", old_db}, {"media", "/"}, {"media/a", "old"}}},
      // The rollback had put the previous database back but not yet the
      // media: without its record this looks like a finished restore.
      {"rollback stopped after returning the database",
       {{"restore.journal", journal(false, ",\"rollback\":true")}, {"hesto.sqlite", old_db}, {"media/b", "new"},
        {o + "media/a", "old"}, {w + ".keep", ""}},
       RestoreOutcome::RolledBack, {{"hesto.sqlite", old_db}, {"media", "/"}, {"media/a", "old"}}},
      {"rollback stopped before returning the database",
       {{"restore.journal", journal(false, ",\"rollback\":true")}, {"hesto.sqlite", new_db},
        {"hesto.sqlite-wal", "new-wal"}, {"media/b", "new"}, {o + "media/a", "old"}, {o + "hesto.sqlite", old_db},
        {w + ".keep", ""}},
       RestoreOutcome::RolledBack, {{"hesto.sqlite", old_db}, {"media", "/"}, {"media/a", "old"}}},
      {"rollback stopped with the restored media set aside",
       {{"restore.journal", journal(false, ",\"rollback\":true")}, {"hesto.sqlite", old_db},
        {o + "media/a", "old"}, {w + "media-rejected/b", "new"}},
       RestoreOutcome::RolledBack, {{"hesto.sqlite", old_db}, {"media", "/"}, {"media/a", "old"}}},
      {"no journal, restored media still in the work folder",
       {{"hesto.sqlite", new_db}, {o + "media/a", "old"}, {w + "media/b", "new"}}, RestoreOutcome::Completed,
       // No journal claims the previous data: they stay for support.
       {{"hesto.sqlite", new_db}, {"media", "/"}, {"media/b", "new"}, {std::string(kOld), "/"},
        {o + "media", "/"}, {o + "media/a", "old"}}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const fs::path data = folder / "data";
    fs::create_directories(data);
    for (const auto& [name, content] : c.before) put(data, name, content);
    EXPECT_EQ(recover_interrupted_restore(data), c.outcome) << c.name;
    // For "rollback stopped before returning the database" this shows that "new-wal" was deleted
    // and not left beside the old database, and that "media/b" made way for "media/a".
    EXPECT_EQ(listing(data), c.after) << c.name;
  }
}

// The log names the outcome as "Completed" or "RolledBack", with or without
// a journal.
TEST(RestoreRecovery, LogsTheOutcomeByItsName) {
  const std::string o = std::string(kOld) + "/", w = std::string(kWork) + "/";
  // The expected lines end with the line break, so nothing may follow the outcome's name. In the
  // third case the recorded result decides, as live media are there; the last two have no journal
  // and no live media, and the folder that holds "media" decides between finishing and going back.
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
      {{{"restore.journal", journal(false)}, {"hesto.sqlite", "db"}, {"media/a", "old"}, {o + "hesto.sqlite", "db"},
        {w + "media/b", "new"}},
       "WARN interrupted restore found at start-up: RolledBack\n"},
      {{{"restore.journal", journal(false)}, {"hesto.sqlite", "new"}, {o + "media/a", "old"}, {w + "media/b", "new"}},
       "WARN interrupted restore found at start-up: Completed\n"},
      {{{"restore.journal", journal(false, ",\"settled\":\"completed\"")}, {"hesto.sqlite", "new"},
        {"media/b", "new"}, {o + "media/a", "old"}},
       "WARN interrupted restore found at start-up: Completed\n"},
      {{{"hesto.sqlite", "new"}, {w + "media/b", "new"}},
       "WARN interrupted restore (no journal) found at start-up: Completed\n"},
      {{{"hesto.sqlite", "old"}, {o + "media/a", "old"}},
       "WARN interrupted restore (no journal) found at start-up: RolledBack\n"},
  };
  for (const auto& [before, line] : cases) {
    TempFolder folder;
    const fs::path data = folder / "data";
    fs::create_directories(data);
    for (const auto& [name, content] : before) put(data, name, content);
    ::testing::internal::CaptureStderr();
    (void)recover_interrupted_restore(data);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Searches the captured text instead of comparing it whole, so other log lines do not matter.
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
}

TEST(RestoreRecovery, HeldOrUnreadableJournalsKeepEveryFolder) {
  const std::string o = std::string(kOld) + "/";
  // The third journal names a folder with "../" in it. The fourth gives "old" twice and has to be
  // turned down as a whole: with either value accepted, the live media would make the answer
  // RolledBack instead of none.
  const std::vector<std::pair<std::string, std::optional<RestoreOutcome>>> journals = {
      {journal(true), RestoreOutcome::Held},
      {"not json", std::nullopt},
      {"{\"old\":\"restore-old-../x\",\"work\":\"restore-work-1\",\"hold\":false}", std::nullopt},
      {"{\"old\":\"restore-old-1\",\"old\":\"restore-old-2\",\"work\":\"restore-work-1\"}", std::nullopt},
  };
  for (const auto& [text, outcome] : journals) {
    TempFolder folder;
    const fs::path data = folder / "data";
    // The journal file stays in place, and its presence is what keeps the tidying away from the
    // restore folders.
    put(data, "restore.journal", text);
    put(data, "hesto.sqlite", "db");
    put(data, "media/a", "a");
    put(data, o + "media/x", "x");
    // The work folder holds media and no database, which without a journal could be taken for a
    // restore to finish. The live "media/a" prevents that.
    put(data, std::string(kWork) + "/media/y", "y");
    const auto before = listing(data);
    EXPECT_EQ(recover_interrupted_restore(data), outcome) << text;
    // The journal is part of the listing, so it too must survive unchanged.
    EXPECT_EQ(listing(data), before) << text;
  }
}

// Each folder here stands for one rule of the clean-up, with live media present so that there is
// nothing to recover.
TEST(RestoreRecovery, TidiesOldBackupWorkAndKeepsUnclaimedOrHeldOldFolders) {
  TempFolder folder;
  const fs::path data = folder / "data";
  put(data, "hesto.sqlite", "db");
  put(data, "media/a", "a");
  put(data, "backup-work-1/x", "x");
  put(data, "backup-work-2/x", "x");
  // Has media but no marker that the restore finished, so nothing shows that these photos can be
  // spared.
  put(data, "restore-old-1/media/x", "kept: no marker");
  put(data, "restore-old-2/media/x", "kept: held");
  put(data, "restore-old-2/restore-held", "held");
  put(data, "restore-old-3/hesto.sqlite", "gone: no media");
  put(data, "restore.journal.part", "{");
  const auto now = std::chrono::system_clock::now();
  // Set after the file was written, because adding a file renews the folder's time. Two hours is
  // past the limit of one, while "backup-work-2" was made just now and stays.
  fs::last_write_time(data / "backup-work-1", fs::file_time_type::clock::now() - std::chrono::hours(2));
  // Clearing leftovers is not a recovery, so the answer is none although folders were removed.
  EXPECT_EQ(recover_interrupted_restore(data, real_file_system(), now), std::nullopt);
  EXPECT_FALSE(fs::exists(data / "backup-work-1"));
  EXPECT_TRUE(fs::exists(data / "backup-work-2"));
  EXPECT_TRUE(fs::exists(data / "restore-old-1/media/x"));
  EXPECT_TRUE(fs::exists(data / "restore-old-2/media/x"));
  EXPECT_FALSE(fs::exists(data / "restore-old-3"));
  EXPECT_FALSE(fs::exists(data / "restore.journal.part"));
}

TEST(RestoreJournal, WritesAndReadsItsKeysInOrder) {
  // The values are given by position: hold is false, rollback is true, then the settled result,
  // and photos in place is false.
  Journal j{"restore-old-1", "restore-work-2", false, true, RestoreOutcome::RolledBack, false};
  EXPECT_EQ(journal_text(j),
            "{\"old\":\"restore-old-1\",\"work\":\"restore-work-2\",\"hold\":false,\"rollback\":true,"
            "\"settled\":\"rolledBack\"}");
  EXPECT_EQ(read_journal_text(journal_text(j)), j);
  Journal plain{"restore-old-1", "restore-work-2", true, false, std::nullopt, false};
  // "hold" is written whatever its value, while a false rollback, a false photosInPlace and an
  // unset result are left out.
  EXPECT_EQ(journal_text(plain), "{\"old\":\"restore-old-1\",\"work\":\"restore-work-2\",\"hold\":true}");
  Journal in_place{"restore-old-1", "restore-work-2", false, false, std::nullopt, true};
  EXPECT_EQ(journal_text(in_place),
            "{\"old\":\"restore-old-1\",\"work\":\"restore-work-2\",\"hold\":false,\"photosInPlace\":true}");
  EXPECT_EQ(read_journal_text(journal_text(in_place)), in_place);
  // Keys may come in any order and unknown ones are passed over. A null result reads as none, and
  // a missing "hold" reads as false.
  auto nulls = read_journal_text("{\"work\":\"w\",\"old\":\"o\",\"settled\":null,\"other\":1}");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->settled);
  EXPECT_FALSE(nulls->hold);
  // Both folder names are required.
  EXPECT_FALSE(read_journal_text("{\"old\":\"o\"}"));
  // An unknown result makes the whole journal unreadable; it is not treated as if no result were
  // given.
  EXPECT_FALSE(read_journal_text("{\"old\":\"o\",\"work\":\"w\",\"settled\":\"done\"}"));
  // The recovery joins these names to the data folder and later removes the trees they lead to, so
  // a name must not be able to point elsewhere. After the prefix there must be at least one
  // character, and slashes and ".." are refused.
  EXPECT_TRUE(is_restore_folder_name("restore-old-0aF-9", "restore-old-"));
  EXPECT_FALSE(is_restore_folder_name("restore-old-", "restore-old-"));
  EXPECT_FALSE(is_restore_folder_name("restore-old-a/b", "restore-old-"));
  EXPECT_FALSE(is_restore_folder_name("restore-old-..", "restore-old-"));
}

}  // namespace
}  // namespace hesto
