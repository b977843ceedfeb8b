// Media items as the property operations answer them, and the presence of
// their stored files.
//
// A media row (table `media`) is a photo, video or document image stored as
// the file media/<id> of the data folder. Uploads, thumbnails and the media
// scheme live elsewhere; this file holds only what the property listings,
// views and removals need: the item value, the id check, the presence test
// and the list of a property's attached media of one role.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "json/json_writer.h"
#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

// VALIDATION_ERROR message of an id that fails check_media_id.
inline constexpr std::string_view kMediaIdInvalidMessage = "معرّف الملف غير صالح.";

// One attached media file as listings return it.
struct MediaItem {
  std::string id;
  std::string name;
  std::string kind;  // "image" or "video"
  std::string mime;
  std::int64_t bytes = 0;
  bool ready = false;  // availability: "ready" when the stored file is present, else "missing"

  bool operator==(const MediaItem&) const = default;
};

// The folder of stored media files inside the data folder.
std::filesystem::path media_folder(const std::filesystem::path& data_folder);

// Succeeds when `id` is exactly 36 characters, each an ASCII hexadecimal digit
// or "-"; otherwise VALIDATION_ERROR kMediaIdInvalidMessage. The id check keeps
// every media path inside the media folder.
Status check_media_id(std::string_view id);

// True when media/<id> is a regular file (a symbolic link counting when its
// target is one). An id that fails check_media_id is never present.
bool media_file_present(FileSystem& files, const std::filesystem::path& data_folder, std::string_view id);

// "ready" or "missing".
std::string_view media_availability_word(bool ready);

// {bytes, id, kind, mime, name, availability} (keys ascending).
ReplyValue media_item_value(const MediaItem& item);
// [id, name, kind, mime, bytes, availability]: the compact listing form.
ReplyValue media_item_row(const MediaItem& item);

// The media of `property_id` with `role` ("public" or "document") and status
// "attached", in position order, each with its availability looked up on its
// own; those look-ups are one call on the photos disk (media_presence.h), so
// a disk that does not answer shows every item "missing" within
// kPhotosDiskAnswerTime. `files` is shared with that call. A query failure is
// storage_error.
// Requires: the backend mutex is held.
Result<std::vector<MediaItem>> list_attached_media(Connection& connection, const std::shared_ptr<FileSystem>& files,
                                                   const std::filesystem::path& data_folder,
                                                   std::string_view property_id,
                                                   std::string_view role);

}  // namespace hesto

namespace hesto {

struct Backend;

// Removes the stored file media/<id> and the thumbnails of a media row
// deleted by a committed change, through the Backend's FileSystem
// (remove_stored_media, media_files.h): a file that cannot go now is queued
// for the next start. An id that fails check_media_id is ignored, so no path
// outside the media folder is ever touched. Never fails.
// The folder is that of the Backend's media_root.
// Requires: the backend mutex is held (the DispatchTable's remover).
void remove_media_files(Backend& backend, std::string_view media_id);

}  // namespace hesto
