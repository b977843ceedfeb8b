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
//
// Where the photos disk cannot exchange two names in one step (ntfs-3g, FUSE
// FAT, bindfs), a damaged photo and the backup's copy change places by three
// renames through a spare name ("<id>.swap" in the aside folder), each made
// durable before the next: a stop between two of them leaves the live name
// empty for a moment, never a photo lost, and settle_photo_swaps finishes
// such a swap at the next start, before anything else reads the aside
// folders.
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
// read-only. When it cannot be read: WARN "{log_name}: the photos' records
// could not be read ({})" and none (no live photo is then replaced).
std::map<std::string, PhotoRecord, std::less<>> read_photo_records(const std::filesystem::path& restored_db,
                                                                   std::string_view log_name);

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
// is told once before the first photo and after each one. The log lines
// begin with `folders.log_name`: a damaged photo logs WARN "{log_name}:
// photo {name} is damaged ({why})" before it is mended and WARN "{log_name}:
// photo {name} was replaced from the backup; the damaged one is kept in
// {aside}" once it is; each photo that waits logs WARN "{log_name}: photo
// {name} waits: {reason}"; a disk that left logs WARN "{log_name}: the
// photos disk left ({reason}); nothing more is written into {live}" once. A
// work folder that cannot be listed makes every photo of the manifest wait
// ("the backup's photos could not be listed: {kind}"). Never fails.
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
// when missing), each by move_file_durably (one rename on the data disk),
// then flushes `keep`, the folder that holds it and `work`, so the moves
// last before the caller builds on them. Where `keep` cannot be made (a
// full disk has no room for a new folder), `work` itself is renamed to
// `keep` in one step. Answers whether every copy lies in `keep`; a copy that
// cannot be moved logs WARN "start-up restore: the copy of photo {} could not
// be kept: {}", and a `keep` that cannot be made at all WARN "start-up
// restore: the copies of the photos that wait could not be kept: {}" (the
// copies then stay in `work`).
bool keep_waiting_photos(const std::filesystem::path& work, const std::filesystem::path& keep,
                         const std::vector<WaitingPhoto>& waiting, FileSystem& fs);

// Moves the copies that keep_waiting_photos kept in `keep` back into
// `work`, for a start-up restore undone after it kept them; each move's
// outcome goes to `report`. The emptied `keep` is removed.
void return_kept_photos(const std::filesystem::path& keep, const std::filesystem::path& work,
                        const std::vector<WaitingPhoto>& waiting, FileSystem& fs, const UndoReport& report);

// Why photos wait, as the messages tell it: the disk left part way, is
// read-only, refuses this user (its folder's permissions), is full, or
// another failure. Where several photos wait for different reasons, the
// first of these that any of them gives.
enum class PhotosDiskTrouble { Left, ReadOnly, Denied, Full, Other };
PhotosDiskTrouble photos_disk_trouble(const std::vector<WaitingPhoto>& waiting, bool disk_left);

// The box's account of the photos that wait after a start-up restore: how
// many (counted as Arabic counts them), the photos folder (`live_text`), why,
// and where their copies are kept (`copies_text`; empty when they could not
// be kept, and then the box says so instead of a place); the folders as the
// box shows paths.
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

// At a start where the photos folder is the office's, before anything else
// reads the aside folders in "media": a swap of a damaged photo through the
// spare name that a stop cut short (an "<id>.swap" left in an aside folder)
// is finished as it would have gone on: the entry in the aside folder moves
// to the photo's empty name, then the spare takes the aside name; a spare
// whose photo's name already holds its partner only takes the aside name.
// Each rename is made durable. Logs WARN "start-up: a swap of photo {id}
// stopped half-way was finished" (or, when a rename fails, WARN "start-up: a
// swap of photo {id} stopped half-way could not be finished: {kind}"; the
// entries then stay where they are). Never fails.
void settle_photo_swaps(const std::filesystem::path& data_dir, FileSystem& fs);

// The spare name of a swap through three renames: "<id>.swap".
inline constexpr std::string_view kPhotoSwapSuffix = ".swap";

// Copies a file through the seam, flushed, to `to`, which must not exist.
IoStatus copy_file_flushed(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace hesto
