// The crash matrix of a restore: the process is stopped at every file step of
// the swap and of the rollback, (a) by the fault file system, which then
// loses every write that was not made durable, and (b) by killing a real
// child process there. The next start's recovery must leave the data folder
// exactly as before the restore or exactly as the backup: never a mix, never
// an empty database.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <map>

#include "backup/restore_apply.h"
#include "backup/restore_photos.h"
#include "backup/restore_recovery.h"
#include "store/store_open.h"
#include "testing/backup_fixture.h"
#include "testing/fault_file_system.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using namespace hesto::backup_testing;
using hesto::testing::BackendHarness;
using hesto::testing::FaultFileSystem;
using hesto::testing::FsOp;
using hesto::testing::TempFolder;
using hesto::testing::read_text;

// Every row of every table, as text, in a stable order.
std::string database_rows(const fs::path& path) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "<unreadable database>";
  }
  std::vector<std::string> tables;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &list, nullptr);
  while (list != nullptr && sqlite3_step(list) == SQLITE_ROW) {
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
  }
  sqlite3_finalize(list);
  if (tables.empty()) out += "<no tables>";
  for (const std::string& table : tables) {
    std::vector<std::string> rows;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &select, nullptr);
    while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(select); ++c) {
        const unsigned char* text = sqlite3_column_text(select, c);
        row += text == nullptr ? std::string("NULL") : std::string(reinterpret_cast<const char*>(text));
        row += '\x1f';
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(select);
    std::sort(rows.begin(), rows.end());
    out += table + "\n";
    for (const std::string& row : rows) out += row + "\n";
  }
  sqlite3_close(db);
  return out;
}

// The whole data folder (the backups folder aside: the pre-restore backup
// stays by design): every name, every file's bytes, the database by its rows.
std::string tree_hash(const fs::path& data) {
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(data); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), data).string();
    // The backups folder and a backup's scratch folder are not office data.
    if (rel == "backups" || rel.starts_with("backup-work-")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) state[rel] = "<folder>";
    else if (rel == "hesto.sqlite") state[rel] = database_rows(it->path());
    else state[rel] = read_text(it->path());
  }
  std::string all;
  for (const auto& [name, content] : state) all += name + "\n" + sha256_of(content) + "\n";
  if (std::getenv("HESTO_SHOW_TREE") != nullptr) std::printf("%s\n", all.c_str());
  return sha256_of(all);
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

struct Template {
  std::unique_ptr<TempFolder> folder;
  fs::path current;  // the office's data before the restore
  fs::path backup;   // the backup file restored
};

// An office with its own clients, photo and office code, and a backup of a
// different office state.
Template& scenario() {
  static Template made = [] {
    Template t;
    t.folder = std::make_unique<TempFolder>();
    t.current = *t.folder / "current";
    t.backup = *t.folder / "b.hestobak";
    {
      BackendHarness before;
      before.execute("INSERT INTO clients (id, data, sort_key) VALUES ('from-backup', '{}', 1)");
      before.execute("INSERT INTO meta (key, value) VALUES ('office.password', 'backup-code')");
      add_media(before, media_id(1), std::string(70000, 'b'));
      auto prepared = before.service().with_backend(
          [&](Backend& backend) { return begin_backup(backend, t.backup.string(), false); });
      EXPECT_TRUE(prepared.ok());
      EXPECT_TRUE(write_backup_archive(std::move(prepared).value()).ok());
    }
    {
      BackendHarness office;
      office.execute("INSERT INTO clients (id, data, sort_key) VALUES ('current-1', '{}', 1), ('current-2', '{}', 2)");
      office.execute("INSERT INTO meta (key, value) VALUES ('office.password', 'current-code')");
      add_media(office, media_id(2), std::string(50000, 'c'));
      add_media(office, media_id(3), "third");
      office.execute("PRAGMA wal_checkpoint(TRUNCATE)");
      fs::create_directories(t.current);
      fs::copy_file(office.data_dir() / "hesto.sqlite", t.current / "hesto.sqlite");
      fs::copy(office.data_dir() / "media", t.current / "media", fs::copy_options::recursive);
      fs::create_directories(t.current / "staging");  // as the running office has it
    }
    return t;
  }();
  return made;
}

struct RunResult {
  std::vector<FaultFileSystem::Step> steps;
  bool answered_ok = false;
};

// One restore of the scenario in `data` through `files`, run to its end (a
// stopped file system fails every call from its stop on).
RunResult run_restore(const fs::path& data, FaultFileSystem& files, const fs::path& backup = scenario().backup) {
  RunResult result;
  auto prepared = prepare_restore(data, backup);
  EXPECT_TRUE(prepared.ok());
  if (!prepared.ok()) return result;
  auto store = open_store(data / "hesto.sqlite");
  EXPECT_TRUE(store.ok());
  if (!store.ok()) return result;
  files.renames_need_both_folders = true;
  std::shared_ptr<FileSystem> shared(&files, [](FileSystem*) {});
  auto backend = std::make_unique<Backend>(std::move(store).value(), data,
                                           std::make_shared<hesto::testing::FakeClock>(), shared);
  try {
    auto applied = apply_restore(*backend, std::move(prepared).value());
    result.answered_ok = applied.ok();
    if (applied.ok()) finish_restore(applied.value().finisher);
  } catch (...) {
    ADD_FAILURE() << "the restore threw";
  }
  result.steps = files.steps();
  return result;
}

// After a stop: the next start's recovery, then the store opened as a start
// opens it.
std::optional<RestoreOutcome> next_start(const fs::path& data) {
  auto outcome = recover_interrupted_restore(data);
  auto store = open_store(data / "hesto.sqlite");
  EXPECT_TRUE(store.ok());
  return outcome;
}

std::string outcome_text(const std::optional<RestoreOutcome>& outcome) {
  return outcome ? std::string(restore_outcome_word(*outcome)) : "none";
}

std::string step_text(const FaultFileSystem::Step& step, const fs::path& data) {
  std::string where = fs::relative(step.path, data).string();
  // The folder names carry random ids; the matrix shows their kind only.
  for (std::string_view prefix : {kRestoreOldPrefix, kRestoreWorkPrefix}) {
    if (auto at = where.find(prefix); at != std::string::npos) {
      auto end = where.find('/', at);
      where.replace(at, (end == std::string::npos ? where.size() : end) - at, std::string(prefix) + "*");
    }
  }
  return fmt::format("{:<13} {}", hesto::testing::fs_op_name(step.op), where);
}

struct Expected {
  std::string old_hash, new_hash;
};

Expected expected_states(const fs::path& scratch) {
  Expected e;
  copy_tree(scenario().current, scratch);
  (void)next_start(scratch);
  e.old_hash = tree_hash(scratch);
  copy_tree(scenario().current, scratch);
  FaultFileSystem files;
  EXPECT_TRUE(run_restore(scratch, files).answered_ok);
  (void)next_start(scratch);
  e.new_hash = tree_hash(scratch);
  EXPECT_NE(e.old_hash, e.new_hash);
  return e;
}

std::string verdict(const std::string& hash, const Expected& e) {
  if (hash == e.old_hash) return "before";
  if (hash == e.new_hash) return "backup";
  return "MIX";
}

// The step of the first rename out of the restore work folder's media: the
// swap's last rename, whose failure makes the rollback run every step.
int media_swap_step(const std::vector<FaultFileSystem::Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].op == FsOp::Rename && steps[i].path.filename() == "media" &&
        steps[i].path.parent_path().filename().string().starts_with(kRestoreWorkPrefix)) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

// The first step of the swap: the first rename after the journal is in place.
int journal_step(const std::vector<FaultFileSystem::Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].op == FsOp::Rename && steps[i].path.filename() == "restore.journal.part") {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

enum class StopKind { PowerCut, Kill };

// Runs the matrix for steps [first, last] of a run that fails at `fail_step`
// (0: none) and prints it. Answers the rows that ended mixed.
// `reference` is the list of steps of the same run without a stop, which
// names the steps of a killed child.
int run_matrix(StopKind kind, int fail_step, int first, const std::vector<FaultFileSystem::Step>& reference,
               const Expected& e, const fs::path& scratch, const std::string& title) {
  const int last = static_cast<int>(reference.size());
  int mixed = 0;
  std::printf("\n%s\n%-5s %-70s %-11s %s\n", title.c_str(), "step", "file step", "recovery", "data folder");
  for (int n = first; n <= last; ++n) {
    copy_tree(scenario().current, scratch);
    FaultFileSystem files;
    if (fail_step > 0) files.fail_at(fail_step);
    FaultFileSystem::Step stopped_at{};
    if (kind == StopKind::PowerCut) {
      // Step n and every later file call fail without acting, as if the
      // process had stopped there; then the power goes.
      files.stop_at(n);
      (void)run_restore(scratch, files);
      files.lose_unsynced_data();
      stopped_at = reference.at(static_cast<std::size_t>(n - 1));
    } else {
      std::fflush(stdout);
      const pid_t child = fork();
      if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return 1;
      }
      if (child == 0) {
        files.before_step = [&](const FaultFileSystem::Step&) {
          if (static_cast<int>(files.steps().size()) == n) _exit(0);
        };
        (void)run_restore(scratch, files);
        _exit(3);  // ran to the end: the step was never reached
      }
      int status = 0;
      if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << title << ": the child did not stop at step " << n;
        return 1;
      }
      stopped_at = reference.at(static_cast<std::size_t>(n - 1));
    }
    const auto outcome = next_start(scratch);
    const std::string result = verdict(tree_hash(scratch), e);
    if (result == "MIX") ++mixed;
    std::printf("%-5d %-70s %-11s %s\n", n, step_text(stopped_at, scratch).c_str(), outcome_text(outcome).c_str(),
                result.c_str());
    std::fflush(stdout);
    EXPECT_NE(result, "MIX") << title << ", step " << n << ": " << step_text(stopped_at, scratch);
  }
  std::fflush(stdout);
  return mixed;
}

class RestoreCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "a");
    scratch = root / "a" / "data";
    e = expected_states(scratch);
    copy_tree(scenario().current, scratch);
    FaultFileSystem files;
    whole = run_restore(scratch, files).steps;
    swap_from = journal_step(whole);
    media_step = media_swap_step(whole);
    ASSERT_GT(swap_from, 0);
    ASSERT_GT(media_step, 0);
  }

  // The steps of a restore whose step `fail_step` fails, so that the
  // rollback runs; the rollback must leave the data as before.
  std::vector<FaultFileSystem::Step> rollback_run(int fail_step) {
    copy_tree(scenario().current, scratch);
    FaultFileSystem failing;
    failing.fail_at(fail_step);
    RunResult failed = run_restore(scratch, failing);
    EXPECT_FALSE(failed.answered_ok);
    EXPECT_EQ(tree_hash(scratch), e.old_hash) << "a sound rollback leaves the data as before";
    return failed.steps;
  }

  TempFolder root;
  fs::path scratch;
  Expected e;
  std::vector<FaultFileSystem::Step> whole;
  int swap_from = 0, media_step = 0;
};

TEST_F(RestoreCrash, PowerCutAtEveryStepOfTheRestore) {
  EXPECT_EQ(run_matrix(StopKind::PowerCut, 0, 1, whole, e, scratch,
                       "power cut during a restore (writes not synced are lost)"),
            0);
}

TEST_F(RestoreCrash, KilledProcessAtEveryStepOfTheSwapAndTheFinish) {
  EXPECT_EQ(run_matrix(StopKind::Kill, 0, swap_from, whole, e, scratch, "process killed during a restore"), 0);
}

// The swap's last rename fails: the rollback returns the database and the
// previous media.
TEST_F(RestoreCrash, StopAtEveryStepOfARollbackBeforeTheRestoredMedia) {
  const auto steps = rollback_run(media_step);
  EXPECT_EQ(run_matrix(StopKind::PowerCut, media_step, media_step + 1, steps, e, scratch,
                       "power cut during the rollback (the restored media's rename failed)"),
            0);
  EXPECT_EQ(run_matrix(StopKind::Kill, media_step, media_step + 1, steps, e, scratch,
                       "process killed during the rollback (the restored media's rename failed)"),
            0);
}

// The restored media are in place when the swap fails (its folder flush
// fails): the rollback runs every step, the restored media set aside included.
TEST_F(RestoreCrash, StopAtEveryStepOfARollbackAfterTheRestoredMedia) {
  const int flush_step = media_step + 1;
  ASSERT_EQ(whole.at(static_cast<std::size_t>(flush_step - 1)).op, FsOp::FlushFolder);
  const auto steps = rollback_run(flush_step);
  bool sets_aside = false;
  for (const auto& step : steps) sets_aside |= step.op == FsOp::Rename && step.path == scratch / "media";
  EXPECT_TRUE(sets_aside);
  EXPECT_EQ(run_matrix(StopKind::PowerCut, flush_step, flush_step + 1, steps, e, scratch,
                       "power cut during the rollback (the restored media in place)"),
            0);
  EXPECT_EQ(run_matrix(StopKind::Kill, flush_step, flush_step + 1, steps, e, scratch,
                       "process killed during the rollback (the restored media in place)"),
            0);
}

// The photos on a second disk: "media" a link to a folder there. "media"
// never moves; the backup's photos go onto that disk before the database is
// swapped in. Stopped at any step, the next start finds the office as it
// was or as the backup (its database and the photos it records, whole), and
// no photo of either is lost: the replaced office's photos stay at their
// names, in the restore's aside folder on the photos disk, or in the
// pre-restore backup's photo store.
class RestoreCrashPhotosDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "a");
    data = root / "a" / "data";
    disk = root / "a" / "disk";
    lay();
    (void)next_start(data);
    before = view();
    lay();
    FaultFileSystem files;
    RunResult done = run_restore(data, files);
    ASSERT_TRUE(done.answered_ok);
    whole = done.steps;
    (void)next_start(data);
    after = view();
    ASSERT_NE(before, after);
  }

  // The scenario's office with its photos on the second disk.
  void lay() {
    copy_tree(scenario().current, data);
    fs::remove_all(disk);
    fs::create_directories(disk);
    fs::rename(data / "media", disk / "media");
    fs::create_directory_symlink(disk / "media", data / "media");
  }

  // What the office serves: its database's rows, and the bytes at the name
  // of each photo it records.
  std::string view() const {
    std::string all = database_rows(data / "hesto.sqlite");
    sqlite3* db = nullptr;
    std::vector<std::string> ids;
    if (sqlite3_open_v2((data / "hesto.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* select = nullptr;
      sqlite3_prepare_v2(db, "SELECT id FROM media ORDER BY id", -1, &select, nullptr);
      while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
        ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
      }
      sqlite3_finalize(select);
    }
    sqlite3_close(db);
    for (const std::string& id : ids) {
      const fs::path photo = disk / "media" / id;
      all += id + " " + (fs::is_regular_file(photo) ? sha256_of(read_text(photo)) : std::string("<missing>")) + "\n";
    }
    return sha256_of(all);
  }

  // Whether the photo `id` with `bytes` lies whole somewhere it is kept.
  bool kept(const std::string& id, const std::string& bytes) const {
    std::vector<fs::path> places = {disk / "media" / id, data / "backups" / "media" / id};
    for (const auto& e : fs::directory_iterator(disk / "media")) {
      if (e.is_directory()) places.push_back(e.path() / id);
    }
    for (const fs::path& place : places) {
      if (fs::is_regular_file(place) && read_text(place) == bytes) return true;
    }
    // Or in the pre-restore backup, whose photo store the backup makes
    // durable with the whole file system (which the fault file system does
    // not model): its manifest lists the photo.
    if (!fs::is_directory(data / "backups")) return false;
    for (const auto& e : fs::directory_iterator(data / "backups")) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with("pre-restore-") || !name.ends_with(".hestobak")) continue;
      const OpenedBackup opened = open_backup(e.path());
      for (const ManifestFile& file : opened.manifest.files) {
        if (file.path == "media/" + id && file.sha256 == sha256_of(bytes)) return true;
      }
    }
    return false;
  }

  void run(StopKind kind) {
    int mixed = 0;
    for (int n = 1; n <= static_cast<int>(whole.size()); ++n) {
      lay();
      FaultFileSystem files;
      if (kind == StopKind::PowerCut) {
        files.stop_at(n);
        (void)run_restore(data, files);
        files.lose_unsynced_data();
      } else {
        std::fflush(stdout);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          files.before_step = [&](const FaultFileSystem::Step&) {
            if (static_cast<int>(files.steps().size()) == n) _exit(0);
          };
          (void)run_restore(data, files);
          _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not stop at step " << n;
      }
      (void)next_start(data);
      const std::string now = view();
      const std::string where = step_text(whole.at(static_cast<std::size_t>(n - 1)), data);
      if (now != before && now != after) ++mixed;
      EXPECT_TRUE(now == before || now == after) << "step " << n << ": " << where;
      EXPECT_TRUE(fs::is_symlink(data / "media")) << "step " << n << ": " << where;
      EXPECT_TRUE(kept(media_id(2), std::string(50000, 'c'))) << "step " << n << ": " << where;
      EXPECT_TRUE(kept(media_id(3), "third")) << "step " << n << ": " << where;
      EXPECT_TRUE(kept(media_id(1), std::string(70000, 'b')) || now == before) << "step " << n << ": " << where;
    }
    EXPECT_EQ(mixed, 0);
  }

  TempFolder root;
  fs::path data, disk;
  std::string before, after;
  std::vector<FaultFileSystem::Step> whole;
};

TEST_F(RestoreCrashPhotosDisk, PowerCutAtEveryStep) { run(StopKind::PowerCut); }

TEST_F(RestoreCrashPhotosDisk, KilledAtEveryStep) { run(StopKind::Kill); }

// An office whose photo was damaged since its backup (cut short on its
// disk), and that backup.
struct DamagedPhotoScenario {
  std::unique_ptr<TempFolder> folder;
  fs::path current;  // the office's data before the restore, "media" among it
  fs::path backup;
  std::string whole, damaged;  // the damaged photo's bytes, as recorded and as they lie
};

const DamagedPhotoScenario& damaged_photo_scenario() {
  static DamagedPhotoScenario made = [] {
    DamagedPhotoScenario t;
    t.folder = std::make_unique<TempFolder>();
    t.current = *t.folder / "current";
    t.backup = *t.folder / "b.hestobak";
    t.whole = std::string(70000, 'w');
    t.damaged = t.whole.substr(0, 100);
    BackendHarness office;
    office.execute("INSERT INTO clients (id, data, sort_key) VALUES ('in-backup', '{}', 1)");
    add_media(office, media_id(1), t.whole);
    add_media(office, media_id(2), "second");
    auto prepared = office.service().with_backend(
        [&](Backend& backend) { return begin_backup(backend, t.backup.string(), false); });
    EXPECT_TRUE(prepared.ok());
    EXPECT_TRUE(write_backup_archive(std::move(prepared).value()).ok());
    office.execute("INSERT INTO clients (id, data, sort_key) VALUES ('after-backup', '{}', 2)");
    add_media(office, media_id(3), "third");
    office.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    write_bytes(office.data_dir() / "media" / media_id(1), t.damaged);
    fs::create_directories(t.current);
    fs::copy_file(office.data_dir() / "hesto.sqlite", t.current / "hesto.sqlite");
    fs::copy(office.data_dir() / "media", t.current / "media", fs::copy_options::recursive);
    fs::create_directories(t.current / "staging");
    return t;
  }();
  return made;
}

// The photos on a disk of their own that cannot exchange two names in one
// step (ntfs-3g, FUSE FAT, bindfs: no rename flags), one photo damaged since
// the backup: the restore mends it by three renames through a spare name.
// Stopped at any step, by a power cut or a kill, the next start (the
// recovery, then the photos folder's settling as a start runs it) finds the
// office all old or all new, and every photo its database records lies at
// its name: whole, or, in the office as it was, damaged as it was; never
// missing.
class RestoreCrashSwapWithoutExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "a");
    data = root / "a" / "data";
    disk = root / "a" / "disk";
    lay();
    before_rows = database_rows(data / "hesto.sqlite");
    FaultFileSystem files;
    files.refuse_rename_flags = true;
    RunResult done = run_restore(data, files, damaged_photo_scenario().backup);
    ASSERT_TRUE(done.answered_ok);
    whole = done.steps;
    bool through_spare = false;
    for (const auto& step : whole) through_spare |= step.path.filename().string().ends_with(".swap");
    ASSERT_TRUE(through_spare) << "the damaged photo was not mended by three renames";
    next_start();
    after_rows = database_rows(data / "hesto.sqlite");
    ASSERT_NE(before_rows, after_rows);
    // The steps before the photos step (its aside folder made first) are
    // those of every restore, which the matrices above stop at.
    const auto photos_step = [](const FaultFileSystem::Step& step) {
      return step.path.string().find(std::string(kPhotosAsidePrefix)) != std::string::npos;
    };
    first = static_cast<int>(std::find_if(whole.begin(), whole.end(), photos_step) - whole.begin()) + 1;
    ASSERT_LE(first, static_cast<int>(whole.size()));
  }

  void lay() {
    copy_tree(damaged_photo_scenario().current, data);
    fs::remove_all(disk);
    fs::create_directories(disk);
    fs::rename(data / "media", disk / "media");
    fs::create_directory_symlink(disk / "media", data / "media");
  }

  // The recovery, then what a start does in the photos folder once it is
  // known to be the office's.
  void next_start() {
    (void)recover_interrupted_restore(data);
    auto store = open_store(data / "hesto.sqlite");
    EXPECT_TRUE(store.ok());
    settle_photo_swaps(data, real_file_system());
    remove_restore_photos_aside(data, real_file_system());
  }

  // Each photo the database records, as it lies at its name.
  std::map<std::string, std::string> photos() const {
    std::map<std::string, std::string> found;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((data / "hesto.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* select = nullptr;
      sqlite3_prepare_v2(db, "SELECT id FROM media ORDER BY id", -1, &select, nullptr);
      while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
        const std::string id = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        const fs::path photo = disk / "media" / id;
        found[id] = fs::is_regular_file(photo) ? read_text(photo) : std::string("<missing>");
      }
      sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return found;
  }

  // What is wrong after a stop at a step, or "" when nothing is.
  std::string judge() const {
    const std::string rows = database_rows(data / "hesto.sqlite");
    const bool old = rows == before_rows;
    if (!old && rows != after_rows) return "the database is neither the office's nor the backup's";
    const DamagedPhotoScenario& t = damaged_photo_scenario();
    const std::map<std::string, std::string> wanted = {
        {media_id(1), t.whole}, {media_id(2), "second"}, {media_id(3), "third"}};
    for (const auto& [id, bytes] : photos()) {
      if (bytes == "<missing>") return "photo " + id + " is missing";
      const bool as_it_was = old && id == media_id(1) && bytes == t.damaged;
      if (bytes != wanted.at(id) && !as_it_was) return "photo " + id + " is not whole";
    }
    return "";
  }

  void run(StopKind kind) {
    for (int n = first; n <= static_cast<int>(whole.size()); ++n) {
      lay();
      FaultFileSystem files;
      files.refuse_rename_flags = true;
      if (kind == StopKind::PowerCut) {
        files.stop_at(n);
        (void)run_restore(data, files, damaged_photo_scenario().backup);
        files.lose_unsynced_data();
      } else {
        std::fflush(stdout);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          files.before_step = [&](const FaultFileSystem::Step&) {
            if (static_cast<int>(files.steps().size()) == n) _exit(0);
          };
          (void)run_restore(data, files, damaged_photo_scenario().backup);
          _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not stop at step " << n;
      }
      next_start();
      EXPECT_EQ(judge(), "") << "step " << n << ": " << step_text(whole.at(static_cast<std::size_t>(n - 1)), data);
    }
  }

  TempFolder root;
  fs::path data, disk;
  std::string before_rows, after_rows;
  std::vector<FaultFileSystem::Step> whole;
  int first = 1;  // the photos step's first
};

TEST_F(RestoreCrashSwapWithoutExchange, PowerCutAtEveryStep) { run(StopKind::PowerCut); }

TEST_F(RestoreCrashSwapWithoutExchange, KilledAtEveryStep) { run(StopKind::Kill); }

}  // namespace
}  // namespace hesto
