// Saving copies of stored media to a place the user chose: one item
// (media_export) or every available photo of a property (media_export_photos).
//
// Both run outside the backend mutex and take it only for their short store
// steps (the lookup with its access rules, the audit row); the copy itself
// runs unlocked. A copy is written under a temporary name of its own beside
// the destination, flushed and moved into place by one rename, so the chosen
// name never holds half a file. The temporary name is the destination's
// name followed by ".hesto-part", made as every part file's is
// (create_part_file: cut to fit one name, or a fresh name of its own where
// anything lies there already). The copy holds its part file's lock
// (WritableFile::lock) until it is in place: a later save to the same
// destination removes the part files of copies that were cut off, and only
// those, and two copies to one path never disturb each other. A copy is
// never written into a folder of the office's data (GuardedFolders),
// however the chosen path reaches it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "files/file_system.h"
#include "files/path_inside.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "service/dispatcher.h"
#include "base/result.h"

namespace hesto {

struct Backend;

// The stored file and the default name for a copy of item `id`, after the
// access rules of the media scheme (open_media_for_view).
// Requires: the backend mutex is held.
Result<std::pair<std::filesystem::path, std::string>> export_file_name(Backend& backend, std::string_view id);

// `folder`/`name` when nothing is there (a link, even a broken one, counts);
// else the first free "stem (n).ext" for n = 2..9999; else the plain name.
std::filesystem::path free_file_name(FileSystem& fs, const std::filesystem::path& folder, std::string_view name);

// Copies `source` to `destination` (absolute) through a part file of its own
// and answers the bytes copied. The destination's folder must exist and be
// none of `guarded` nor lie in one (judged by identity: GuardedFolders::holds);
// the destination must be neither a link nor a folder. Leftover part files of
// the same destination are cleared first. Every failure is VALIDATION_ERROR
// with its own text, except reading the source (map_io_error); the part file
// is removed on failure. `source` is a stored file, media/<id> of a data
// folder: its open and reads are calls on the photos disk
// (photos_disk_calls.h), and a disk that does not answer fails the copy with
// photos_disk_silent_error within seconds.
Result<std::uint64_t> save_copy_to_path(FileSystem& fs, const std::filesystem::path& source,
                                        const std::filesystem::path& destination, const GuardedFolders& guarded);

// media_export {id, path}: the lookup, the audit row "media.export", the copy.
// Answers {bytes, name, saved: true}. A photos disk that does not answer the
// bounded look before the office's folders are gathered (a walk that lists
// "media") refuses it with photos_disk_silent_error; so does
// media_export_photos, before its photos are listed.
Result<ReplyValue> export_media_copy(BackendAccess& access, const JsonValue& payload);

// The reference code of a property for its photos' names, or NOT_FOUND
// "لم يعد العقار موجوداً. حدّث القائمة." (the property room's lookup).
// Requires: the backend mutex is held.
using PropertyCodeLookup = Result<std::string> (*)(Backend& backend, std::string_view property_id);

// media_export_photos {id (a property), path (a folder)}: every attached
// public image with its file present, as "HESTO-<code>-NN.<ext>", each under
// a free name. Answers {names, saved}.
Result<ReplyValue> export_property_photos(BackendAccess& access, const JsonValue& payload,
                                          PropertyCodeLookup property_code);

}  // namespace hesto
