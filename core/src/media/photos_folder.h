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
// kPhotosDiskAnswerTime and then counts as Unreachable.
//
// This file judges what lies at "media" for the office: at start-up, before
// an upload or a chunk is written, and around a restore. The look at "media"
// (photos_folder_look.h), the messages (photos_folder_messages.h), the mark
// and its ids (photos_folder_mark.h) and the start-up box's actions
// (photos_folder_actions.h) lie beside it.
//
// Every call goes through the FileSystem it is given.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "files/file_system.h"
#include "media/photos_folder_look.h"
#include "media/photos_folder_mark.h"
#include "media/photos_folder_messages.h"
#include "store/sqlite_connection.h"

namespace hesto {

struct Backend;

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
// backend mutex for kPhotosDiskAnswerTime at most.
// Requires: the backend mutex is held.
Status require_photos_folder(Backend& backend);

// Before a chunk is written while the office runs: the judgement of
// require_photos_folder for an office whose meta names its photos folder,
// with nothing written (an upload begun while no folder was named yet made
// the mark at media_begin).
// Requires: the backend mutex is held.
Status check_photos_folder_for_chunk(Backend& backend);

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

// A folder the office knows at "media" though its meta names another: an
// earlier photos folder, or (no mark) one that holds the office's stored
// photos.
enum class KnownFolder { No, Earlier, MarkLost };
Result<KnownFolder> known_folder(Connection& store, const std::filesystem::path& data_dir,
                                 const PhotosFolderLook& look, FileSystem& fs);

// Logs WARN "photos folder: {path} is {what}, not the office's photos folder
// now" and answers photos_folder_known_error with the photos counted in it.
CoreError known_folder_error(Connection& store, const std::filesystem::path& data_dir, KnownFolder what,
                             FileSystem& fs);

// Why a folder that could be looked into is not the one the meta names, for the log.
std::string mismatch_reason(const PhotosFolderLook& look);

}  // namespace hesto
