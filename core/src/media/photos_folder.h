// The office's photos folder and its identity.
//
// "media" in the data folder may be a disk of its own (mounted there, or
// reached through a link). When that disk is away, "media" is an empty
// folder on the home disk, a link that leads nowhere, or a mount whose FUSE
// daemon ended (ENOTCONN): a photo stored there would be hidden, or lost,
// once the disk is back. So the folder that holds the office's photos is
// marked, as photo libraries mark a volume: a small file in it
// (kPhotosFolderMarkName) holds an id that the database keeps in its meta
// table (kPhotosFolderMetaKey). The mark is made at the first photo stored
// (an office that holds none may move its photos folder freely) and, for an
// office from before the mark, at the first start where "media" holds its
// stored photos. While the office holds stored photos and "media" is not
// the marked folder, nothing is written into it: start-up, uploads and
// restores refuse with PHOTOS_FOLDER_AWAY, whose message names the folder.
// Once the disk is back, everything works again with no step from the user.
// Where the disk is lost for good, start_new_photos_folder marks the folder
// now at "media" as the office's (its photos stay listed, unavailable), and
// the office remembers the earlier folder's id (kEarlierPhotosFoldersMetaKey).
// When a folder the office knows comes back at "media" (an earlier photos
// disk, or the office's folder whose mark was lost while its photos are all
// there), it is not told "not connected": PHOTOS_FOLDER_KNOWN says what it
// is, and keep_photos_folder makes it the office's photos folder again.
// A disk that does not answer (a FUSE daemon stopped, a network share gone
// quiet) holds nothing up for long: the look at "media" is given
// kPhotosFolderAnswerTime and then counts as Unreachable.
//
// Every call goes through the FileSystem it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "files/file_system.h"
#include "store/sqlite_connection.h"

namespace hesto {

struct Backend;

inline constexpr std::string_view kPhotosFolderMarkName = ".hesto-photos-folder";
inline constexpr std::string_view kPhotosFolderMetaKey = "media.folder_id";
inline constexpr std::string_view kPhotosFolderAwayCode = "PHOTOS_FOLDER_AWAY";
// The ids of the office's earlier photos folders, one a line.
inline constexpr std::string_view kEarlierPhotosFoldersMetaKey = "media.earlier_folder_ids";
inline constexpr std::string_view kPhotosFolderKnownCode = "PHOTOS_FOLDER_KNOWN";
// The start-up box's button that makes such a folder the office's again.
inline constexpr std::string_view kKeepPhotosFolderLabel = "متابعة بمجلد الصور هذا";
// How long a look at "media" may take before its disk counts as not answering.
inline constexpr std::chrono::milliseconds kPhotosFolderAnswerTime{3000};

// What lies at "media" in the data folder.
struct PhotosFolderLook {
  enum class State {
    Absent,       // nothing at the name (no link either)
    Unreachable,  // a link that leads nowhere, or the system's error (ENOTCONN, EIO, ...)
    NotAFolder,   // a file, or a link to one
    Folder,       // a folder (itself, or where its link leads) that could be looked into
  };
  State state = State::Absent;
  std::optional<std::string> mark;  // the id its mark holds, when it has one
  std::string reason;               // for Unreachable and NotAFolder: why, in English, for the log
};

// Looks at "media" and its mark: entry_status (a link is followed with
// status), then read_file of the mark. A mark that cannot be read for any
// reason but its absence makes the folder Unreachable.
PhotosFolderLook look_at_photos_folder(const std::filesystem::path& data_dir, FileSystem& fs);

// look_at_photos_folder on a thread of its own, waited for at most `limit`:
// a disk that does not answer by then gives Unreachable ("the photos disk
// does not answer"). While an earlier look still waits on the disk, no
// second one is started: the answer is Unreachable at once. `fs` must
// outlive the look (the Backend's shared FileSystem, or the real one).
PhotosFolderLook look_at_photos_folder_within(const std::filesystem::path& data_dir, std::shared_ptr<FileSystem> fs,
                                              std::chrono::milliseconds limit = kPhotosFolderAnswerTime);

// Whether a look of look_at_photos_folder_within still waits on its disk.
bool photos_folder_look_waiting();

// PHOTOS_FOLDER_AWAY: the photos disk is not connected, naming the folder.
CoreError photos_folder_away_error(const std::filesystem::path& data_dir);

// The path of "media", isolated left to right, for a message.
std::string photos_folder_text(const std::filesystem::path& data_dir);

// A failure met while a file is written onto the photos disk, said of that
// disk: no room (DISK_SPACE_LOW), a read-only disk (STORAGE_ERROR saying so),
// a disk whose daemon ended or that left (ENOTCONN, ENODEV, ENXIO, ESTALE:
// PHOTOS_FOLDER_AWAY, logged as such); any other through map_io_error.
CoreError photos_disk_error(const IoError& error, const std::filesystem::path& data_dir);

// DISK_SPACE_LOW naming the photos disk.
CoreError photos_disk_full_error(const std::filesystem::path& data_dir);

// PHOTOS_FOLDER_KNOWN: "media" is a folder the office knows, not its photos
// folder now: an earlier photos folder (`earlier`), or the office's own
// folder without its mark. `present` of the `stored` photos are in it.
CoreError photos_folder_known_error(const std::filesystem::path& data_dir, bool earlier, std::uint64_t present,
                                    std::uint64_t stored);

// Whether the store holds stored photos: rows "staged" or "attached".
Result<bool> office_holds_photos(Connection& store);

// The start-up check, after the database check and before the media
// tidying. Unreachable "media" fails whatever the office holds (an office
// that holds no stored photo leaves anything else at "media" to the making
// of the media folders); an office that holds stored photos fails when
// "media" is absent, no folder, or not the folder its meta names; an office
// whose meta names none yet (from before the mark) marks "media" when it
// holds one of its stored photos (INFO "photos folder: {path} marked as the
// office's photos folder") and fails otherwise, unless none of its photos
// is attached to a property (uploads never finished with, dropped a day
// on: it passes, the folder marked when there is one). A folder the office
// knows (an earlier photos folder's mark, or no mark while it holds one of
// the office's stored photos) logs WARN "photos folder: {path} is {what}, not
// the office's photos folder now" and answers photos_folder_known_error.
// Each other failure logs ERROR "photos folder: {path} is not the
// office's photos folder ({reason}); the photos disk is not connected" and
// answers photos_folder_away_error; a database failure, storage_error.
// The look at "media" is bounded (look_at_photos_folder_within).
// Requires: start-up, before any request (the store is the Backend's to be).
Status check_photos_folder_at_start_up(Connection& store, const std::filesystem::path& data_dir, FileSystem& fs);

// Before anything is written into "media" while the office runs (an
// upload): succeeds when "media" is the marked folder the meta
// names (an office from before the mark, as at start-up: the folder that
// holds one of its stored photos, then marked). An office that holds no
// stored photo makes the mark here (the folder made when missing, a fresh id
// written into the mark and the meta) unless "media" is Unreachable or
// NotAFolder. Every
// refusal is logged as at start-up and answers photos_folder_away_error or
// photos_folder_known_error. The look at "media" is bounded
// (look_at_photos_folder_within): a disk that does not answer holds the
// backend mutex for kPhotosFolderAnswerTime at most.
// Requires: the backend mutex is held.
Status require_photos_folder(Backend& backend);

// Before a chunk is written while the office runs: the judgement of
// require_photos_folder for an office whose meta names its photos folder,
// with nothing written (an upload begun while no folder was named yet made
// the mark at media_begin).
// Requires: the backend mutex is held.
Status check_photos_folder_for_chunk(Backend& backend);

// For a disk lost for good: marks the folder at "media" with a fresh id and
// records it in the database of the data folder, whatever the office holds;
// its stored photos then show as missing, and a backup's photos may be
// restored into it. The id the database named is kept among the earlier
// photos folders', so that the earlier disk is known when it comes back.
// A link at "media" that leads nowhere is replaced by a
// new folder; nothing is made where "media" cannot be reached otherwise (a
// mount whose daemon ended, or that does not answer): PHOTOS_FOLDER_AWAY
// saying that the computer must be restarted first. Logs
// WARN "photos folder: a new photos folder was started at {path}; the
// photos of the earlier one will not be found".
// Requires: start-up, with no Backend open on the data folder.
Status start_new_photos_folder(const std::filesystem::path& data_dir, FileSystem& fs);

// For a folder the office knows at "media" (see photos_folder_known_error):
// it becomes the office's photos folder again. An earlier folder's id
// becomes the database's, and the id it named joins the earlier ones (the
// photos stored in that folder are kept there and it stays known); a folder
// of the office's photos that lost its mark gets the mark back. Nothing is
// moved or removed. Refused with PHOTOS_FOLDER_AWAY, nothing changed, where
// "media" is no such folder. Logs WARN "photos folder: {path} is the
// office's photos folder again".
// Requires: start-up, with no Backend open on the data folder.
Status keep_photos_folder(const std::filesystem::path& data_dir, FileSystem& fs);

// Before a restore swaps in a whole photos folder: the judgement of
// require_photos_folder, with nothing written (no mark made).
// Requires: the backend mutex is held.
Status check_photos_folder_for_restore(Backend& backend);

// For a restore that swaps in a whole photos folder: `folder` (the restored
// photos folder, before it is put in place) gets the mark that `current`
// (the office's database) names, and the restored database at
// `restored_db` records it; where `current` names none, the restored
// database names none either (the next start marks the folder).
Status carry_photos_folder_mark(Connection& current, const std::filesystem::path& folder,
                                const std::filesystem::path& restored_db, FileSystem& fs);

// For the start-up restore, which puts the backup's photos into the live
// "media": the restored database at `restored_db` takes the live folder's
// mark; with no mark there, the restored database names none (the next
// start marks the folder). Refused with photos_folder_away_error (nothing
// changed) while "media" is Unreachable, or is unmarked and holds none of
// the stored photos of a restored office that names a photos folder, or of
// one that names none (a backup from before the mark) while it holds no
// photo file at all (the empty folder under the disk's mount point).
Status carry_photos_folder_to_restored(const std::filesystem::path& data_dir,
                                       const std::filesystem::path& restored_db, FileSystem& fs);

}  // namespace hesto
