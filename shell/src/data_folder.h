// The office's data folder: where it is, and the move of data left in an
// older per-user folder into it.
//
// On Linux the data folder is $XDG_DATA_HOME/com.hesto.realestate (by default
// ~/.local/share/com.hesto.realestate). The "roaming" and "local" folders of
// the move both resolve there, so at start-up the move finds nothing to do;
// migrate_data_folder keeps the general move for two distinct folders.
//
// The move works by renaming only (never copying), keeps the database file and
// its companion files ("hesto.sqlite-wal", "hesto.sqlite-shm") together, and
// undoes or completes a move that breaks off halfway. It runs on the main
// thread before any other thread exists and before the log file is open.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace hesto {

struct DataFolders {
  std::filesystem::path old_folder;  // "Roaming": where older builds kept the data
  std::filesystem::path new_folder;  // "Local AppData": the data folder
};

// Both folders for the identifier com.hesto.realestate: $XDG_DATA_HOME when it
// is an absolute path, else $HOME/.local/share (HOME from the password
// database when unset). Nothing when no home folder can be determined.
std::optional<DataFolders> resolve_data_folders();

struct DataMoveOutcome {
  enum class Kind { NothingToMove, Moved, BothHoldData, Failed, HalfDone, DatabaseApart };
  Kind kind = Kind::NothingToMove;
  std::filesystem::path folder;  // the data folder to use from now on
  size_t entries = 0;            // Moved: the number of entries in the move list
  std::string detail;            // Failed, HalfDone, DatabaseApart: what went wrong
};

// Moves the old folder's entries into the new folder (see the file comment).
// Equal folders (component by component) or an old folder that is not an
// existing folder give NothingToMove with the new folder and touch nothing.
// One rename of a data entry; answers the system error (empty on success).
using RenameEntry =
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

DataMoveOutcome migrate_data_folder(const std::filesystem::path& old_folder,
                                    const std::filesystem::path& new_folder);

// The same with the renames of the move made through `rename` (a seam for tests
// that make a chosen rename fail).
DataMoveOutcome migrate_data_folder(const std::filesystem::path& old_folder,
                                    const std::filesystem::path& new_folder, const RenameEntry& rename);

// 2 for exactly "hesto.sqlite", 1 for a longer UTF-8 name beginning with it,
// 0 for any other name (names that are not valid UTF-8 included).
int data_file_name_rank(const std::filesystem::path& name);

// True when the first name ranks lower than the second.
bool compare_data_file_names(const std::filesystem::path& a, const std::filesystem::path& b);

// Sorts stably by rank: other names first in their listed order, then the
// database's companion files, "hesto.sqlite" last.
void sort_data_entries(std::vector<std::filesystem::path>& names);

// True when the name is valid UTF-8 and begins with "hesto.sqlite".
bool is_database_file_name(const std::filesystem::path& name);

// True when the path is a folder (links followed) that lists no entry.
bool is_empty_folder(const std::filesystem::path& path);

// One rename, never retried and never replaced by a copy. Answers the system
// error of a failed rename (empty on success).
std::error_code rename_data_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// "{name}: {kind} (os Some(13))", or "(os None)" for an error without a system
// number; the name with ill-formed UTF-8 replaced by U+FFFD.
std::string describe_io_error(const std::filesystem::path& name, std::error_code error);

// Moves every file of the old logs folder into the new one under the first free
// name of "roaming-{name}", "roaming-2-{name}", "roaming-3-{name}", ..., then
// removes the old folder. Answers the first error; files already moved stay.
std::error_code merge_logs_folder(const std::filesystem::path& old_logs,
                                  const std::filesystem::path& new_logs);

// Creates `folder` and its missing parents private to the user (0700), through
// the FileSystem seam. A folder already there keeps its mode. Answers the
// system error (empty on success).
std::error_code make_private_folder(const std::filesystem::path& folder);

// The data folder itself, created 0700 when missing; one made earlier with a
// wider mode (0755 from older builds) is narrowed to 0700, since it holds the
// owners' identity documents. Answers the system error (empty on success).
std::error_code settle_private_data_folder(const std::filesystem::path& folder);

}  // namespace hesto
