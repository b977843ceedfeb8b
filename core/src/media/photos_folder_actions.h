// The start-up box's actions on the photos folder: starting a new one for a
// disk lost for good, and keeping a folder the office knows.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "files/file_system.h"

namespace hesto {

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
// "media" is no such folder, or where its disk does not answer the bounded
// look (photos_disk_silent_error). Logs WARN "photos folder: {path} is the
// office's photos folder again".
// Requires: start-up, with no Backend open on the data folder.
Status keep_photos_folder(const std::filesystem::path& data_dir, FileSystem& fs);

}  // namespace hesto
