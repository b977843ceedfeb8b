// What the user and the log are told of the office's photos folder: the
// disk not connected (PHOTOS_FOLDER_AWAY), a folder the office knows
// (PHOTOS_FOLDER_KNOWN), and failures met on the photos disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "files/io_error.h"

namespace hesto {

inline constexpr std::string_view kPhotosFolderAwayCode = "PHOTOS_FOLDER_AWAY";
inline constexpr std::string_view kPhotosFolderKnownCode = "PHOTOS_FOLDER_KNOWN";
// The start-up box's button that makes such a folder the office's again.
inline constexpr std::string_view kKeepPhotosFolderLabel = "متابعة بمجلد الصور هذا";

// What a refusal met before a restore changed anything says was not done.
inline constexpr std::string_view kRestoreNotDone = "لم تتم الاستعادة ولم يتغير شيء في بياناتك.";

// PHOTOS_FOLDER_AWAY: the photos disk is not connected, naming the folder.
CoreError photos_folder_away_error(const std::filesystem::path& data_dir);

// Logs ERROR "photos folder: {path} is not the office's photos folder
// ({reason}); the photos disk is not connected" and answers
// photos_folder_away_error.
CoreError photos_folder_not_connected(const std::filesystem::path& data_dir, std::string_view reason);

// PHOTOS_FOLDER_AWAY for a photos disk that does not answer (a FUSE daemon
// stopped, a network share gone quiet), naming the folder; `outcome` says
// what was not done ("لم تُحفظ النسخة الاحتياطية."). Logs ERROR "photos
// folder: {path} does not answer ({what})".
CoreError photos_disk_silent_error(const std::filesystem::path& data_dir, std::string_view outcome,
                                   std::string_view what);

// Whether `error` is photos_disk_silent_error's.
bool is_photos_disk_silent_error(const CoreError& error);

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

// The path as text for the log, each byte that is no UTF-8 shown as U+FFFD.
std::string shown_path_text(const std::filesystem::path& path);

// "{kind}: {description}" of a failure, for the log.
std::string io_failure_reason(const IoError& error);

}  // namespace hesto
