// The photos of a start-up restore: the backup's photos, unpacked into the
// restore work folder and each checked there against the manifest, are put
// into the live "media" folder.
//
// A photo the live folder lacks is moved in. A live photo is compared with
// what the restored database records for it (length, then SHA-256). One that
// differs (cut short by a power cut, written over by a bad disk), one that
// cannot be read, and a link or a folder at its name are damaged: provided
// the backup's copy is the one the record names, the damaged entry is moved
// aside, unread, into the aside folder on the photos disk (a folder of its
// own inside "media") by one rename, and the backup's copy is moved in. A
// live photo that matches, and one the restored data do not record, are left
// alone, and the backup's copy stays in the work folder.
//
// The photos step never holds the database back: a photo that cannot be put
// in place (a read-only disk, a rename refused, a full disk) waits, named
// with its reason, and its copy stays in the work folder for the caller to
// keep. Before each photo the live folder is checked to be the one it was
// (its mark, as uploads check it, and its identity), and again after a write
// into it: once the photos disk has left (a lazy unmount leaves the home
// disk's folder under the mount point), what the write in hand put there is
// taken back, nothing more is written and every photo still to come waits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/manifest.h"
#include "files/file_system.h"
#include "files/io_error.h"

namespace hesto {

// What the restored database records of one photo.
struct PhotoRecord {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// Every row of the media table of the database at `restored_db`, by id, read
// read-only. When it cannot be read: WARN "start-up restore: the photos'
// records could not be read ({})" and none (no live photo is then replaced).
std::map<std::string, PhotoRecord, std::less<>> read_photo_records(const std::filesystem::path& restored_db);

// The same rows, or none when they cannot be read (nothing logged).
std::optional<std::map<std::string, PhotoRecord, std::less<>>> try_read_photo_records(
    const std::filesystem::path& restored_db);

// How far the photos step has come: `done` of the backup's `total` photos.
using PhotoProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// A photo the step could not put in place, and why (English, for the log;
// `error` the errno of the failure, 0 where the disk left or none applies).
struct WaitingPhoto {
  std::string name;
  std::string reason;
  int error = 0;
};

// The folder of a broken folder that keeps the copies of the photos that wait.
inline constexpr std::string_view kWaitingPhotosFolderName = "photos-waiting";

// Where the photos step's moves stand, for the undo and the account.
struct RestoredPhotos {
  std::vector<std::string> added;     // moved into media, which lacked them
  std::vector<std::string> replaced;  // damaged in media; moved into the aside folder
  std::vector<WaitingPhoto> waiting;  // not put in place; their copies stay in the work folder
  std::uint64_t checked = 0;          // live photos compared with their record
  bool disk_left = false;             // the photos disk left part way; nothing more was written
};

// The folders of the photos step: the data folder (which holds "media"), the
// live "media", the work folder's "media" and the aside folder inside the
// live "media" (made when a first damaged photo goes there).
struct PhotoFolders {
  std::filesystem::path data;
  std::filesystem::path live;
  std::filesystem::path work;
  std::filesystem::path aside;
  // What the log lines call the restore: "start-up restore" or "restore".
  std::string_view log_name = "start-up restore";
};

// The name of the aside folder inside "media" of a restore whose broken or
// restore-old folder is named `owner`: ".restore-aside-" followed by it.
inline constexpr std::string_view kPhotosAsidePrefix = ".restore-aside-";

// Puts the photos of `folders.work` into `folders.live` as the note at the top
// says, recording each move in `placed` as it is made; `progress` (when set)
// is told once before the first photo and after each one. Each photo that
// waits logs WARN "start-up restore: photo {name} waits: {reason}"; a disk
// that left logs WARN "start-up restore: the photos disk left ({reason});
// nothing more is written into {live}". A work folder that cannot be listed
// makes every photo of the manifest wait ("the backup's photos could not be
// listed: {kind}"). Never fails.
void place_restored_photos(const PhotoFolders& folders, const std::map<std::string, PhotoRecord, std::less<>>& records,
                           const Manifest& manifest, FileSystem& fs, const PhotoProgress& progress,
                           RestoredPhotos& placed);

// Undoes place_restored_photos: each replaced photo's whole copy goes back to
// the work folder and the damaged entry back from the aside folder to its
// name, and each added photo back to the work folder. Each move's outcome
// goes to `report` (none for a move that succeeded); the other moves still
// run after a failure.
using UndoReport = std::function<void(const std::optional<IoError>& failure)>;
void take_back_restored_photos(const PhotoFolders& folders, const RestoredPhotos& placed, FileSystem& fs,
                               const UndoReport& report);

// Moves the copies of the `waiting` photos from `work` into `keep` (made
// when missing), each by move_file_durably (one rename on the data disk). A copy that cannot be
// moved logs WARN "start-up restore: the copy of photo {} could not be kept:
// {}".
void keep_waiting_photos(const std::filesystem::path& work, const std::filesystem::path& keep,
                         const std::vector<WaitingPhoto>& waiting, FileSystem& fs);

// The box's account of the photos that wait after a start-up restore: how
// many, the photos folder (`live_text`), why, and where their copies are kept
// (`copies_text`); the two folders as the box shows paths.
std::string waiting_photos_text(const std::vector<WaitingPhoto>& waiting, bool disk_left, std::string_view live_text,
                                std::string_view copies_text);

// At a start where the photos folder is the office's: the photos that wait
// after a start-up restore ("broken-*/photos-waiting" of the data folder)
// are put into "media" as place_restored_photos puts them, judged by the
// records of the database at `data_dir` (the restored one; where they cannot
// be read, nothing is done). A waiting folder whose photos no longer wait
// is removed with the copies not needed. Logs INFO "start-up: {n} waiting photo(s) put in
// place" when any was. Never fails.
void mend_waiting_photos(const std::filesystem::path& data_dir, FileSystem& fs);

// Copies a file through the seam, flushed, to `to`, which must not exist.
IoStatus copy_file_flushed(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace hesto
