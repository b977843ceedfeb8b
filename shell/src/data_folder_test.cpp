/*
 * Runs the move on real folders under the system's temporary folder, through the functions
 * data_folder.h declares. The fixture gives each test a fresh pair of paths, neither of which
 * exists yet; a test lays out files, calls migrate_data_folder, and compares the outcome with what
 * is then on disk. The undo and completion tests pass in a rename that refuses chosen entries and
 * hands the rest to rename_data_entry. Name ranking, error wording and folder resolution need no
 * fixture; the last of these changes the process's environment and restores it at the end.
 */
#include "data_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace hesto {
namespace {

using Kind = DataMoveOutcome::Kind;

class DataMove : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so the pattern must be a mutable
    // string and holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "hesto-move-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Only paths are composed here. Both folders end in the same name, so it is the parent that
    // tells them apart.
    old_ = root_ / "roaming" / "com.hesto.realestate";
    new_ = root_ / "local" / "com.hesto.realestate";
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  static std::set<std::string> names(const fs::path& folder) {
    // A set, because a directory lists its entries in no fixed order. With the error code given, a
    // folder that cannot be opened yields an empty set instead of an exception.
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) out.insert(entry.path().filename().string());
    return out;
  }

  // Records every rename and fails the ones whose source file name is in `fail`.
  RenameEntry recording_rename(std::vector<std::string>& log, std::set<std::string> fail_from_old,
                               std::set<std::string> fail_back = {}) {
    // The log is held by reference and must outlive the returned function; the two sets are copied
    // into it.
    return [this, &log, fail_from_old, fail_back](const fs::path& from, const fs::path& to) {
      const std::string name = from.filename().string();
      // A source directly inside old_ is a forward move, anything else an undo: new_/media going
      // back is logged as "< media".
      const bool forward = from.parent_path() == old_;
      // Logged before the refusals below, so the log lists attempts, not successes.
      log.push_back((forward ? "> " : "< ") + name);
      if (forward && fail_from_old.count(name)) return std::error_code(EACCES, std::system_category());
      if (!forward && fail_back.count(name)) return std::error_code(EACCES, std::system_category());
      return rename_data_entry(from, to);
    };
  }

  fs::path root_, old_, new_;
};

TEST_F(DataMove, SameFolderOrNoOldFolderTouchesNothing) {
  write(new_ / "hesto.sqlite");
  // The same path twice is what resolve_data_folders gives on Linux, so this is the start-up case.
  DataMoveOutcome same = migrate_data_folder(new_, new_);
  EXPECT_EQ(same.kind, Kind::NothingToMove);
  EXPECT_EQ(same.folder, new_);
  EXPECT_TRUE(fs::exists(new_ / "hesto.sqlite"));

  DataMoveOutcome missing = migrate_data_folder(old_, new_);
  EXPECT_EQ(missing.kind, Kind::NothingToMove);
  EXPECT_EQ(missing.folder, new_);
}

TEST_F(DataMove, EmptyOldFolderIsRemoved) {
  fs::create_directories(old_);
  EXPECT_EQ(migrate_data_folder(old_, new_).kind, Kind::NothingToMove);
  // NothingToMove still clears away an old folder that lists no entry.
  EXPECT_FALSE(fs::exists(old_));
}

TEST_F(DataMove, DatabaseInNewFolderMeansBothHoldData) {
  write(old_ / "hesto.sqlite", "old");
  write(old_ / "media" / "a");
  write(new_ / "hesto.sqlite", "new");
  DataMoveOutcome outcome = migrate_data_folder(old_, new_);
  EXPECT_EQ(outcome.kind, Kind::BothHoldData);
  EXPECT_EQ(outcome.folder, new_);
  // No media folder stands in the way in new_, yet media stays: the old folder's data is left
  // together with its database.
  EXPECT_EQ(names(old_), (std::set<std::string>{"hesto.sqlite", "media"}));
  EXPECT_EQ(names(new_), (std::set<std::string>{"hesto.sqlite"}));
}

TEST_F(DataMove, MovesOtherEntriesThenCompanionsThenTheDatabase) {
  write(old_ / "hesto.sqlite");
  write(old_ / "hesto.sqlite-wal");
  write(old_ / "hesto.sqlite-shm");
  write(old_ / "media" / "m1");
  write(old_ / "backups" / "b1.hestobak");
  std::vector<std::string> log;
  DataMoveOutcome outcome = migrate_data_folder(old_, new_, recording_rename(log, {}));
  EXPECT_EQ(outcome.kind, Kind::Moved);
  // Top-level names are counted, not files within folders: media, backups and the three database
  // files make 5.
  EXPECT_EQ(outcome.entries, 5u);
  EXPECT_EQ(outcome.folder, new_);
  ASSERT_EQ(log.size(), 5u);
  // Order within one rank follows the directory listing, so each rank is compared as a set: log[0]
  // and log[1] are the other entries, log[2] and log[3] the companions. The database goes last, so
  // a move that breaks off earlier still finds it in the old folder.
  EXPECT_EQ(std::set<std::string>(log.begin(), log.begin() + 2), (std::set<std::string>{"> media", "> backups"}));
  EXPECT_EQ(std::set<std::string>(log.begin() + 2, log.begin() + 4),
            (std::set<std::string>{"> hesto.sqlite-wal", "> hesto.sqlite-shm"}));
  EXPECT_EQ(log[4], "> hesto.sqlite");
  EXPECT_FALSE(fs::exists(old_));
  EXPECT_TRUE(fs::exists(new_ / "media" / "m1"));
  EXPECT_TRUE(fs::exists(new_ / "backups" / "b1.hestobak"));
}

TEST_F(DataMove, EmptyOldFolderGivesWayToAFilledNewOne) {
  fs::create_directories(old_ / "media");
  write(new_ / "media" / "kept");
  DataMoveOutcome outcome = migrate_data_folder(old_, new_);
  EXPECT_EQ(outcome.kind, Kind::Moved);
  // The empty media folder is dropped rather than renamed, so the move succeeds with a count of 0.
  EXPECT_EQ(outcome.entries, 0u);
  EXPECT_FALSE(fs::exists(old_));
  EXPECT_TRUE(fs::exists(new_ / "media" / "kept"));
}

TEST_F(DataMove, EmptyNewFolderGivesWayToAFilledOldOne) {
  write(old_ / "media" / "m1");
  fs::create_directories(new_ / "media");
  DataMoveOutcome outcome = migrate_data_folder(old_, new_);
  EXPECT_EQ(outcome.kind, Kind::Moved);
  // The empty folder in new_ holds nothing to lose, so it is no clash, and the filled one takes
  // its place as one moved entry.
  EXPECT_EQ(outcome.entries, 1u);
  EXPECT_TRUE(fs::exists(new_ / "media" / "m1"));
}

TEST_F(DataMove, FilledFolderInBothStopsBeforeAnyChange) {
  write(old_ / "hesto.sqlite");
  write(old_ / "staging" / "a");
  write(new_ / "staging" / "b");
  DataMoveOutcome outcome = migrate_data_folder(old_, new_);
  EXPECT_EQ(outcome.kind, Kind::Failed);
  EXPECT_EQ(outcome.detail, "staging exists in both");
  // The database is still in old_, so that folder stays in use.
  EXPECT_EQ(outcome.folder, old_);
  EXPECT_EQ(names(old_), (std::set<std::string>{"hesto.sqlite", "staging"}));
  EXPECT_EQ(names(new_), (std::set<std::string>{"staging"}));
}

TEST_F(DataMove, LogFoldersMergeWithTheRoamingPrefix) {
  write(old_ / "logs" / "hesto.log", "old current");
  write(old_ / "logs" / "hesto.log.1", "old first");
  write(new_ / "logs" / "hesto.log", "new current");
  // Takes the first name that hesto.log.1 would get, which forces the numbered form: hesto.log
  // becomes roaming-hesto.log, but hesto.log.1 has to become roaming-2-hesto.log.1.
  write(new_ / "logs" / "roaming-hesto.log.1", "taken");
  DataMoveOutcome outcome = migrate_data_folder(old_, new_);
  EXPECT_EQ(outcome.kind, Kind::Moved);
  EXPECT_EQ(outcome.entries, 0u);  // a merged logs folder is not a moved entry
  EXPECT_EQ(names(new_ / "logs"), (std::set<std::string>{"hesto.log", "roaming-hesto.log",
                                                         "roaming-hesto.log.1", "roaming-2-hesto.log.1"}));
  // The names alone would not show which file got the numbered name; the text shows it is the one
  // from the old folder.
  std::ifstream in(new_ / "logs" / "roaming-2-hesto.log.1");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "old first");
  EXPECT_FALSE(fs::exists(old_));
}

TEST_F(DataMove, FailedDatabaseRenameMovesEverythingBackLastFirst) {
  write(old_ / "hesto.sqlite");
  write(old_ / "hesto.sqlite-wal");
  write(old_ / "media" / "m1");
  std::vector<std::string> log;
  DataMoveOutcome outcome = migrate_data_folder(old_, new_, recording_rename(log, {"hesto.sqlite"}));
  EXPECT_EQ(outcome.kind, Kind::Failed);
  EXPECT_EQ(outcome.detail, "hesto.sqlite: PermissionDenied (os Some(13))");
  EXPECT_EQ(outcome.folder, old_);
  // One entry of each rank makes the order fixed, so the whole log can be compared. After the
  // refused third rename the undo runs backwards, which returns the companion to its database
  // before media.
  EXPECT_EQ(log, (std::vector<std::string>{"> media", "> hesto.sqlite-wal", "> hesto.sqlite",
                                            "< hesto.sqlite-wal", "< media"}));
  EXPECT_EQ(names(old_), (std::set<std::string>{"hesto.sqlite", "hesto.sqlite-wal", "media"}));
}

TEST_F(DataMove, UndoThatFailsIsCompletedForward) {
  write(old_ / "hesto.sqlite");
  write(old_ / "media" / "m1");
  write(old_ / "notes.txt");
  std::vector<std::string> log;
  int database_attempts = 0;
  RenameEntry rename = [&](const fs::path& from, const fs::path& to) {
    const std::string name = from.filename().string();
    const bool forward = from.parent_path() == old_;
    log.push_back((forward ? "> " : "< ") + name);
    // The counter is reached only for a forward move of the database: the first try is refused and
    // a later one goes through, which lets the completion succeed.
    if (forward && name == "hesto.sqlite" && database_attempts++ == 0) {
      return std::error_code(EBUSY, std::system_category());
    }
    if (!forward && name == "media") return std::error_code(EACCES, std::system_category());
    return rename_data_entry(from, to);
  };
  DataMoveOutcome outcome = migrate_data_folder(old_, new_, rename);
  // notes.txt went back, media stayed in new; completing moves notes.txt and
  // the database forward again.
  EXPECT_EQ(outcome.kind, Kind::Moved);
  // Counts the move list, not the renames, so notes.txt counts once although it travels more than
  // once.
  EXPECT_EQ(outcome.entries, 3u);
  EXPECT_EQ(outcome.folder, new_);
  EXPECT_TRUE(fs::exists(new_ / "hesto.sqlite"));
  EXPECT_FALSE(fs::exists(old_));
}

TEST_F(DataMove, DatabaseLeftBehindIsHalfDoneInTheOldFolder) {
  write(old_ / "hesto.sqlite");
  write(old_ / "media" / "m1");
  std::vector<std::string> log;
  DataMoveOutcome outcome =
      migrate_data_folder(old_, new_, recording_rename(log, {"hesto.sqlite"}, {"media"}));
  EXPECT_EQ(outcome.kind, Kind::HalfDone);
  // media is stranded in new_, but the folder to use follows the database.
  EXPECT_EQ(outcome.folder, old_);
  // The first part is the error that stopped the move, the second the one that stopped the
  // completion; both come from the same refused rename.
  EXPECT_EQ(outcome.detail,
            "hesto.sqlite: PermissionDenied (os Some(13)); then hesto.sqlite: PermissionDenied (os Some(13))");
  EXPECT_TRUE(fs::exists(old_ / "hesto.sqlite"));
  EXPECT_TRUE(fs::exists(new_ / "media" / "m1"));
}

TEST_F(DataMove, CompanionThatCannotGoBackLeavesTheDatabaseApart) {
  write(old_ / "hesto.sqlite");
  write(old_ / "hesto.sqlite-wal");
  std::vector<std::string> log;
  DataMoveOutcome outcome =
      migrate_data_folder(old_, new_, recording_rename(log, {"hesto.sqlite"}, {"hesto.sqlite-wal"}));
  // Worse than HalfDone: a SQLite write-ahead log can hold committed changes that are not yet in
  // the main file, and here it is stuck in new_ while the database is in old_.
  EXPECT_EQ(outcome.kind, Kind::DatabaseApart);
  EXPECT_EQ(outcome.folder, old_);
}

TEST(DataFileNames, RankAndOrder) {
  EXPECT_EQ(data_file_name_rank("hesto.sqlite"), 2);
  EXPECT_EQ(data_file_name_rank("hesto.sqlite-wal"), 1);
  // The prefix alone decides, so a name that is no SQLite companion ranks 1 too.
  EXPECT_EQ(data_file_name_rank("hesto.sqlite.bak"), 1);
  EXPECT_EQ(data_file_name_rank("hesto.sqlit"), 0);
  EXPECT_EQ(data_file_name_rank("hesto.sqlite\xFF"), 0);  // not valid UTF-8
  // "b", "\xFF" and "a" all rank 0 and keep this order, which an alphabetical sort would change.
  std::vector<fs::path> names{"hesto.sqlite", "b", "hesto.sqlite-wal", "\xFF", "a", "hesto.sqlite-shm"};
  sort_data_entries(names);
  EXPECT_EQ(names, (std::vector<fs::path>{"b", "\xFF", "a", "hesto.sqlite-wal", "hesto.sqlite-shm",
                                          "hesto.sqlite"}));
}

TEST(DescribeIoError, NumberOrNone) {
  EXPECT_EQ(describe_io_error("hesto.sqlite", std::error_code(EACCES, std::system_category())),
            "hesto.sqlite: PermissionDenied (os Some(13))");
  // The lone 0xFF byte is ill-formed UTF-8 and comes out as EF BF BD, the encoding of U+FFFD.
  EXPECT_EQ(describe_io_error("a\xFF", std::error_code(ENOENT, std::system_category())),
            "a\xEF\xBF\xBD: NotFound (os Some(2))");
  // The value 1 belongs to the iostream category, not the system's, so it must not be shown as a
  // system number.
  EXPECT_EQ(describe_io_error("x", std::error_code(1, std::iostream_category())), "x: Other (os None)");
}

TEST(ResolveDataFolders, FollowsXdgDataHome) {
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied before the first setenv, which may invalidate what getenv returned. From then on the
  // pointers only tell whether a variable was set.
  const std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";

  setenv("XDG_DATA_HOME", "/srv/data", 1);
  auto folders = resolve_data_folders();
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->new_folder, fs::path("/srv/data/com.hesto.realestate"));
  EXPECT_EQ(folders->old_folder, folders->new_folder);

  // A relative value is passed over, so the answer has to come from HOME.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/office", 1);
  folders = resolve_data_folders();
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->new_folder, fs::path("/home/office/.local/share/com.hesto.realestate"));

  // A variable that was missing is removed again, not left behind as an empty string.
  if (saved_xdg) setenv("XDG_DATA_HOME", xdg.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  if (saved_home) setenv("HOME", home.c_str(), 1); else unsetenv("HOME");
}

}  // namespace
}  // namespace hesto
