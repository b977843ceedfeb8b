// The photos of a start-up restore: the backup's photos, unpacked into the
// restore work folder and each checked there against the manifest, are put
// into the live "media" folder.
//
// A photo the live folder lacks is moved in. A live photo is compared with
// what the restored database records for it (length, then SHA-256): one that
// differs (cut short by a power cut, written over by a bad disk) is replaced
// by the backup's copy, provided that copy is the one the record names, and
// its damaged bytes are kept in "<broken folder>/media" under the same name.
// The damaged file is first copied there (flushed) and then replaced in one
// step, so that a stop at any point leaves the live name holding either the
// damaged photo or the whole one. A live photo that matches, one that cannot
// be read (it stays as it is, with a WARN line), one the restored data do
// not record, and anything that is not a regular file are left alone, and
// the backup's copy stays in the work folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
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

// How far the photos step has come: `done` of the backup's `total` photos.
using PhotoProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Where the photos step's moves stand, for the undo.
struct RestoredPhotos {
  std::vector<std::string> added;     // moved into media, which lacked them
  std::vector<std::string> replaced;  // damaged in media; kept in the broken folder
  std::uint64_t checked = 0;          // live photos compared with their record
};

// The folders of the photos step: the data folder (which holds the broken
// folder), the live "media", the work folder's "media" and "<broken
// folder>/media" (made when a first photo goes there).
struct PhotoFolders {
  std::filesystem::path data;
  std::filesystem::path live;
  std::filesystem::path work;
  std::filesystem::path broken;
};

// Puts the photos of `folders.work` into `folders.live` as the note at the top
// says, recording each move in `placed` as it is made; `progress` (when set)
// is told once before the first photo and after each one. Before each step
// that writes, `writing_into` names the folder whose disk is written on
// (`folders.live`, or `folders.data` for the broken folder), for the message
// of a full disk. A work folder that cannot be listed has no photos to put.
// The first failure stops the step and is answered; what was moved so far
// stays recorded for take_back_restored_photos.
IoStatus place_restored_photos(const PhotoFolders& folders,
                               const std::map<std::string, PhotoRecord, std::less<>>& records,
                               const Manifest& manifest, FileSystem& fs, const PhotoProgress& progress,
                               RestoredPhotos& placed, std::filesystem::path& writing_into);

// Undoes place_restored_photos: each replaced photo's whole copy goes back to
// the work folder (copied, flushed) and the damaged one back over it in
// "media", and each added photo back to the work folder. Each failure is
// logged through log_undo_step (step "photo") and clears `sound`; the other
// moves still run.
void take_back_restored_photos(const PhotoFolders& folders, const RestoredPhotos& placed, FileSystem& fs,
                               bool& sound);

// Copies a file through the seam, flushed, to `to`, which must not exist.
IoStatus copy_file_flushed(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace hesto
