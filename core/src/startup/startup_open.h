// Opening the office data at start-up: the one call that turns the data
// folder into an open store, with the care that ordinary opening lacks.
//
// It first settles what an interrupted restore left behind, refuses to make a
// new empty database where the folder shows that the office had data, saves a
// copy of an older database before its schema is upgraded, checks the file
// (the full integrity check while the "check-database" marker exists), and
// runs the start-up tidying of the media store. Its failure is a CoreError
// that the shell classifies and shows with a choice of retry or restore.
//
// Runs on the main thread before any operation, media request or worker can
// touch the data folder; it takes neither the backup lock nor the backend
// mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "clock/clock.h"
#include "files/file_system.h"
#include "service/backend.h"

namespace hesto {

inline constexpr std::string_view kDatabaseFileName = "hesto.sqlite";
inline constexpr std::string_view kCheckMarkerName = "check-database";

inline constexpr std::string_view kDataMissingCode = "DATA_MISSING";
inline constexpr std::string_view kDataMissingMessage =
    "ملف بيانات HESTO غير موجود في مجلد البيانات، مع أن المجلد فيه نسخ احتياطية أو بيانات محفوظة جانباً. "
    "لم يُنشئ البرنامج ملفاً جديداً فارغاً حتى لا تضيع بياناتك.";

// True when the metadata of `path` (links followed) can be read, it is a
// regular file and its size is 0.
bool is_empty_regular_file(const std::filesystem::path& path, FileSystem& fs = real_file_system());

// True when the folder can be listed and one of its entries (of any kind) has
// a name, taken as text with invalid UTF-8 replaced, that begins byte for
// byte with one of `prefixes`. A folder that cannot be listed gives false.
bool has_prefixed_entry(const std::filesystem::path& folder, std::span<const std::string_view> prefixes,
                        FileSystem& fs = real_file_system());

// True when "hesto.sqlite" in the data folder is an empty regular file while
// "hesto.sqlite-wal" beside it holds bytes. SQLite, opening such a database
// (even read-only), takes it for a new empty one and deletes the write-ahead
// log with every change it held; so nothing at start-up may open it.
bool is_database_emptied_beside_wal(const std::filesystem::path& data_dir, FileSystem& fs = real_file_system());

// "pre-upgrade-v<found>-v<this build's schema>.hestobak".
std::string pre_upgrade_backup_name(std::int64_t found_version);

// What startup_open_database needs besides the data folder. `recover`
// settles an interrupted restore (never fails; none when there was nothing
// to do).
struct StartupOpenSeams {
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<FileSystem> file_system = shared_real_file_system();
  std::function<std::optional<RestoreRecovery>(const std::filesystem::path& data_dir, FileSystem& fs,
                                               Clock::WallTime now)>
      recover;
  // Called once right before the open starts to upgrade a database at an
  // older schema (open_store's `upgrade_begins`); none: nothing is told.
  std::function<void()> upgrade_begins;
};

// The whole start-up open; answers the Backend (restore_recovery set), or:
//   the map_io_error of a data folder that cannot be made;
//   STORAGE_ERROR with the damaged-data text when "hesto.sqlite" is empty
//     beside a write-ahead log that holds data (never opened, nothing lost);
//   DATA_MISSING when the database is missing beside signs of earlier data
//     (no file is made); a link at the database's name or at "media" that
//     leads nowhere (a disk not mounted) and files in "media" are such signs
//     too;
//   STORAGE_ERROR with the disk-full text when there is no room for the copy
//     before an upgrade (the database is untouched); any other failure of
//     that copy logs ERROR "start-up: the data could not be saved before
//     upgrading it: {code}" and the open goes on without it;
//   open_store's failures unchanged (VERSION_UNSUPPORTED among them);
//   STORAGE_ERROR (the "other" message) when the engine could open the
//     database read-only only (ERROR "start-up: the database can only be
//     read; not opening it");
//   STORAGE_ERROR with the damaged-data text when the check finds damage
//     (the marker is then written when it was absent);
//   PHOTOS_FOLDER_AWAY while "media" is not the office's photos folder
//     (check_photos_folder_at_start_up: the photos disk is not connected, or
//     does not answer within a few seconds), PHOTOS_FOLDER_KNOWN while it is
//     a folder the office knows but does not name now (an earlier one);
//   the map_io_error of a "media" or "staging" folder that cannot be made.
// Failures of the tidying at the end are logged and never fail the open.
Result<std::unique_ptr<Backend>> startup_open_database(const std::filesystem::path& data_dir,
                                                       const StartupOpenSeams& seams);

// How the recovery is written in the last log line: "None", or "Some(" with
// the outcome's name ("RolledBack", "Completed", "Held") and ")".
std::string restore_recovery_text(const std::optional<RestoreRecovery>& recovery);

}  // namespace hesto
