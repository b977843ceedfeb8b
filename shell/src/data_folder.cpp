/*
 * Finds the program's data folder and moves an older one to a new place without splitting the
 * database from its side files. The migration lists the old folder, settles names present in both,
 * then renames entry by entry with the database last. If a rename fails it moves everything back,
 * and if that fails too it tries to finish forwards. The outcome names the folder to go on with
 * and carries a detail text for failures. Renames in the main move, undo and completion go through
 * a function passed in, so a caller can replace them.
 */
#include "data_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "app_config.h"
#include "files/file_system.h"
#include "files/folders.h"
#include "files/io_error.h"
#include "lossy_utf8.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

// Also the prefix that marks side files such as "hesto.sqlite-wal" as belonging to the database.
constexpr std::string_view kDatabaseName = "hesto.sqlite";

// Only these two categories carry operating system error numbers; a value from another category
// must not be shown or named as one.
bool has_system_number(std::error_code error) {
  return error.category() == std::system_category() || error.category() == std::generic_category();
}

std::string_view error_kind_name(std::error_code error) {
  return has_system_number(error) ? IoError{error.value()}.kind_name() : io_error_kind_name(IoErrorKind::Other);
}

std::string name_text(const fs::path& name) { return lossy_utf8(name.native()); }

// An error while looking counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

DataMoveOutcome outcome(DataMoveOutcome::Kind kind, const fs::path& folder, std::string detail = {},
                        size_t entries = 0) {
  return DataMoveOutcome{kind, folder, entries, std::move(detail)};
}

// Lists a folder's entry names in the order the system gives them. Answers the
// error of opening the folder in `open_error`, or of reading an entry in
// `entry_error`; either stops the listing.
std::vector<fs::path> list_names(const fs::path& folder, std::error_code& open_error,
                                 std::error_code& entry_error) {
  std::vector<fs::path> names;
  fs::directory_iterator it(folder, open_error);
  if (open_error) return names;
  // After a reading error the names are incomplete, so the caller has to test entry_error before
  // using them.
  for (; it != fs::directory_iterator(); it.increment(entry_error)) {
    if (entry_error) break;
    names.push_back(it->path().filename());
  }
  return names;
}

void remove_quietly(const fs::path& folder) {
  std::error_code ignored;
  // Removes a folder only when it is empty, so anything left inside keeps the folder and its
  // contents in place.
  fs::remove(folder, ignored);
}

// Moves the entries of the moved list back from new to old, the last moved
// first. Answers how many failed to go back.
size_t undo_moved_entries(const std::vector<fs::path>& moved, const fs::path& old_folder,
                          const fs::path& new_folder, const RenameEntry& rename) {
  size_t failures = 0;
  // Going backwards returns database files before the ordinary entries, as they were moved last. A
  // failure is counted but does not stop the rest.
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    if (rename(new_folder / *it, old_folder / *it)) ++failures;
  }
  return failures;
}

// Called when a move failed and its undo failed as well, leaving entries in both folders. It tries
// once more to bring everything to the new folder. If that fails too, it gathers the database
// files in one folder and names that folder in the outcome. DatabaseApart means that even this did
// not succeed.
DataMoveOutcome complete_data_move(const fs::path& old_folder, const fs::path& new_folder,
                                   const std::vector<fs::path>& old_drop,
                                   const std::vector<fs::path>& move_list,
                                   const std::string& first_detail, const RenameEntry& rename) {
  std::optional<std::string> failure;
  std::vector<fs::path> names = old_drop;
  names.insert(names.end(), move_list.begin(), move_list.end());
  for (const fs::path& name : names) {
    // Entries already in the new folder, or no longer in the old one, need no rename.
    if (path_exists(new_folder / name) || !path_exists(old_folder / name)) continue;
    // After any failure the remaining database files stay where they are, so that the database
    // does not move away from entries left behind.
    if (failure && is_database_file_name(name)) continue;
    if (std::error_code error = rename(old_folder / name, new_folder / name)) {
      if (!failure) failure = describe_io_error(name, error);
    }
  }
  if (!failure) {
    remove_quietly(old_folder);
    return outcome(DataMoveOutcome::Kind::Moved, new_folder, {}, move_list.size());
  }
  std::string detail = fmt::format("{}; then {}", first_detail, *failure);
  if (path_exists(new_folder / kDatabaseName)) {
    return outcome(DataMoveOutcome::Kind::HalfDone, new_folder, std::move(detail));
  }
  // Without hesto.sqlite in the new folder, side files that got there must return to it. For
  // example, if "hesto.sqlite-wal" moved and "hesto.sqlite" then failed, the first is renamed
  // back; if that fails, the database is apart.
  bool apart = false;
  for (const fs::path& name : move_list) {
    if (!is_database_file_name(name)) continue;
    if (!path_exists(new_folder / name) || path_exists(old_folder / name)) continue;
    if (rename(new_folder / name, old_folder / name)) apart = true;
  }
  return outcome(apart ? DataMoveOutcome::Kind::DatabaseApart : DataMoveOutcome::Kind::HalfDone,
                 old_folder, std::move(detail));
}

// The mergeable case of "logs" present in both folders: the new one is a
// folder, and every readable entry of the old one is a regular file.
bool logs_mergeable(const fs::path& old_logs, const fs::path& new_logs) {
  std::error_code ec;
  if (!fs::is_directory(new_logs, ec)) return false;
  fs::directory_iterator it(old_logs, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A reading error ends the check with what was seen so far; merge_logs_folder later fails on
    // removing the old folder if entries remain in it.
    if (ec) break;
    std::error_code entry_error;
    const bool regular = it->is_regular_file(entry_error);
    if (entry_error) continue;
    if (!regular) return false;
  }
  return true;
}

}  // namespace

// Takes XDG_DATA_HOME, then HOME, then the user's passwd entry, and accepts only absolute paths,
// so a relative or empty variable falls through to the next source. With none usable the answer is
// nullopt. HOME=/home/u gives /home/u/.local/share plus the app identifier.
std::optional<DataFolders> resolve_data_folders() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    fs::path home;
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
      home = env;
    } else {
      struct passwd entry {};
      struct passwd* found = nullptr;
      char buffer[4096];
      // getpwuid_r also returns 0 when the user has no entry; only a null `found` tells. The
      // strings live in `buffer`, so the path is copied while it is in scope.
      if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
          found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        home = found->pw_dir;
      }
    }
    if (home.empty()) return std::nullopt;
    base = home / ".local" / "share";
  }
  const fs::path folder = base / std::string(kAppIdentifier);
  // Both members hold the same path, a pair for which migrate_data_folder answers NothingToMove.
  return DataFolders{folder, folder};
}

// Gives the moving order: "logs" ranks 0, "hesto.sqlite-wal" 1 and "hesto.sqlite" 2. The main file
// goes last because its presence in the new folder is what migrate_data_folder takes as data
// already there. A move interrupted earlier can therefore be continued by the next call.
int data_file_name_rank(const fs::path& name) {
  const std::string& bytes = name.native();
  if (bytes == kDatabaseName) return 2;
  if (is_database_file_name(name)) return 1;
  return 0;
}

bool compare_data_file_names(const fs::path& a, const fs::path& b) {
  return data_file_name_rank(a) < data_file_name_rank(b);
}

// The sort is stable, so names of equal rank keep the order of the listing.
void sort_data_entries(std::vector<fs::path>& names) {
  std::stable_sort(names.begin(), names.end(), compare_data_file_names);
}

// Matches by prefix, so "hesto.sqlite-shm" counts too. A name that is not valid UTF-8 does not
// count, even with that prefix.
bool is_database_file_name(const fs::path& name) {
  const std::string& bytes = name.native();
  return is_valid_utf8(bytes) && bytes.rfind(kDatabaseName, 0) == 0;
}

// A folder that cannot be read answers false, so it is not dropped as if it were empty.
bool is_empty_folder(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  fs::directory_iterator it(path, ec);
  if (ec) return false;
  return it == fs::directory_iterator();
}

std::error_code rename_data_entry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a folder is renamed as a plain entry.
  if (fs::is_directory(fs::symlink_status(from, ec))) {
    // A folder goes through rename_folder, which reports a slow rename.
    IoStatus renamed = rename_folder(from, to);
    if (!renamed) return {renamed.error().code, std::system_category()};
    return {};
  }
  // rename replaces an existing file without asking, so the callers here check the target name
  // beforehand.
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::system_category()};
  return {};
}

// For error number 13 the text ends in "(os Some(13))"; an error without a system number ends in
// "(os None)".
std::string describe_io_error(const fs::path& name, std::error_code error) {
  const bool has_number = has_system_number(error);
  return fmt::format("{}: {} (os {})", name_text(name), error_kind_name(error),
                     has_number ? fmt::format("Some({})", error.value()) : std::string("None"));
}

// Moves the old log files into the new folder under a "roaming-" prefix, so they stay apart from
// the files there. On an error the files already moved remain in the new folder, and a later call
// can carry on with the rest.
std::error_code merge_logs_folder(const fs::path& old_logs, const fs::path& new_logs) {
  std::error_code ec;
  fs::directory_iterator it(old_logs, ec);
  if (ec) return ec;
  // The names are collected first, because renaming entries during a directory listing can disturb
  // the listing.
  std::vector<fs::path> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      break;
    }
    names.push_back(it->path().filename());
  }
  for (const fs::path& name : names) {
    fs::path target = new_logs / ("roaming-" + name.native());
    // If "roaming-a.log" is taken, "roaming-2-a.log" is tried next, then "roaming-3-a.log", until
    // a name is free.
    for (int counter = 2; path_exists(target); ++counter) {
      target = new_logs / fmt::format("roaming-{}-{}", counter, name.native());
    }
    if (std::error_code error = rename_data_entry(old_logs / name, target)) return error;
  }
  // This fails while the folder still holds anything, so entries missed by a listing cut short
  // above surface as an error here.
  fs::remove(old_logs, ec);
  return ec;
}

DataMoveOutcome migrate_data_folder(const fs::path& old_folder, const fs::path& new_folder) {
  return migrate_data_folder(old_folder, new_folder, rename_data_entry);
}

DataMoveOutcome migrate_data_folder(const fs::path& old_folder, const fs::path& new_folder,
                                    const RenameEntry& rename) {
  using Kind = DataMoveOutcome::Kind;
  std::error_code ec;
  if (old_folder == new_folder || !fs::is_directory(old_folder, ec)) {
    return outcome(Kind::NothingToMove, new_folder);
  }

  std::error_code open_error, entry_error;
  const std::vector<fs::path> old_names = list_names(old_folder, open_error, entry_error);
  if (open_error) {
    return outcome(Kind::Failed, old_folder, fmt::format("unreadable: {}", error_kind_name(open_error)));
  }
  if (entry_error) {
    return outcome(Kind::Failed, old_folder,
                   fmt::format("unreadable entry: {}", error_kind_name(entry_error)));
  }
  // An empty old folder is also what remains when an earlier run moved everything but did not get
  // to remove it.
  if (old_names.empty()) {
    remove_quietly(old_folder);
    return outcome(Kind::NothingToMove, new_folder);
  }
  // Two databases cannot be merged, so both folders are left untouched.
  if (path_exists(new_folder / kDatabaseName)) return outcome(Kind::BothHoldData, new_folder);

  // Names present in both folders: old_drop lists those whose old copy gives way, new_drop those
  // whose empty new folder gives way.
  std::vector<fs::path> old_drop, new_drop;
  bool merge_logs = false;
  // All conflicts are judged before anything is changed, so a name that cannot be settled ends the
  // call with both folders as they were.
  for (const fs::path& name : old_names) {
    if (!path_exists(new_folder / name)) continue;
    if (is_empty_folder(old_folder / name)) {
      old_drop.push_back(name);
    } else if (is_empty_folder(new_folder / name)) {
      new_drop.push_back(name);
    } else if (name == "logs" && logs_mergeable(old_folder / name, new_folder / name)) {
      old_drop.push_back(name);
      merge_logs = true;
    } else {
      return outcome(Kind::Failed, old_folder, fmt::format("{} exists in both", name_text(name)));
    }
  }

  if (merge_logs) {
    if (std::error_code error = merge_logs_folder(old_folder / "logs", new_folder / "logs")) {
      return outcome(Kind::Failed, old_folder,
                     fmt::format("logs exists in both ({})", error_kind_name(error)));
    }
  }
  for (const fs::path& name : old_drop) {
    if (merge_logs && name == "logs") continue;
    // fs::remove answers false without an error when the entry is already gone; that is given an
    // error code so the detail can name a kind.
    if (!fs::remove(old_folder / name, ec) || ec) {
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return outcome(Kind::Failed, old_folder,
                     fmt::format("{} exists in both ({})", name_text(name), error_kind_name(ec)));
    }
  }
  for (const fs::path& name : new_drop) {
    if (!fs::remove(new_folder / name, ec) || ec) {
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return outcome(Kind::Failed, old_folder,
                     fmt::format("{} exists in both ({})", name_text(name), error_kind_name(ec)));
    }
  }
  ec = make_private_folder(new_folder);
  if (ec) {
    return outcome(Kind::Failed, old_folder, fmt::format("create local: {}", error_kind_name(ec)));
  }

  // Names in new_drop stay in this list, since their old copy still has to move; only those in
  // old_drop are left out.
  std::vector<fs::path> move_list;
  for (const fs::path& name : old_names) {
    if (std::find(old_drop.begin(), old_drop.end(), name) == old_drop.end()) move_list.push_back(name);
  }
  sort_data_entries(move_list);
  // The dropped names count as moved, so an undo also brings their counterparts back. After a
  // merge, for example, the new "logs" returns to the old folder with the merged files in it.
  std::vector<fs::path> moved = old_drop;
  for (const fs::path& name : move_list) {
    if (std::error_code error = rename(old_folder / name, new_folder / name)) {
      const std::string detail = describe_io_error(name, error);
      // Zero failures means the old folder is whole again and can go on being used. Otherwise
      // entries lie in both folders, and going forwards is tried.
      if (undo_moved_entries(moved, old_folder, new_folder, rename) == 0) {
        return outcome(Kind::Failed, old_folder, detail);
      }
      return complete_data_move(old_folder, new_folder, old_drop, move_list, detail, rename);
    }
    moved.push_back(name);
  }
  remove_quietly(old_folder);
  return outcome(Kind::Moved, new_folder, {}, move_list.size());
}

std::error_code make_private_folder(const fs::path& folder) {
  if (IoStatus made = real_file_system().create_folders(folder); !made)
    return std::error_code(made.error().code, std::generic_category());
  return {};
}

std::error_code settle_private_data_folder(const fs::path& folder) {
  if (std::error_code made = make_private_folder(folder)) return made;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::error_code(errno, std::generic_category());
  // Changes the mode only when group or others have a permission, and keeps the owner's bits: 0755
  // becomes 0700, while 0700 or 0500 needs no chmod that could fail.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), st.st_mode & 0700) != 0)
    return std::error_code(errno, std::generic_category());
  return {};
}

}  // namespace hesto
