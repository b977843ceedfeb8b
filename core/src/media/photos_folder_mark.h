// The photos folder's mark and what the database says of it: the mark file
// in the folder, the id the meta names (kPhotosFolderMetaKey), the ids of
// the office's earlier photos folders, and the office's stored photos found
// in a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "files/file_system.h"
#include "store/sqlite_connection.h"

namespace hesto {

inline constexpr std::string_view kPhotosFolderMetaKey = "media.folder_id";
// The ids of the office's earlier photos folders, one a line.
inline constexpr std::string_view kEarlierPhotosFoldersMetaKey = "media.earlier_folder_ids";

// Writes the mark holding `id` into `folder` (write-temp, flush, rename).
IoStatus write_photos_folder_mark(const std::filesystem::path& folder, std::string_view id, FileSystem& fs);

// Writes a fresh mark into `folder` and records its id with `store`.
Status make_photos_folder_mark(Connection& store, const std::filesystem::path& folder, FileSystem& fs);

// The ids of the office's earlier photos folders, in the order recorded.
Result<std::vector<std::string>> earlier_photos_folder_ids(Connection& store);

// The ids as the meta keeps them: one a line.
std::string photos_folder_id_lines(const std::vector<std::string>& ids);

// Whether the store holds stored photos: rows "staged" or "attached".
Result<bool> office_holds_photos(Connection& store);

// Whether the store holds photos attached to a property.
Result<bool> office_holds_attached_photos(Connection& store);

// How many of the office's stored photos (rows "staged" or "attached") have
// their file in the folder, of how many stored; with `first_only`, the walk
// stops at the first one found (the counts then say only that one is).
struct PhotosCount {
  std::uint64_t present = 0;
  std::uint64_t stored = 0;
};
Result<PhotosCount> count_stored_photos_in(Connection& store, const std::filesystem::path& folder, FileSystem& fs,
                                           bool first_only = false);

// Whether the folder holds the file of one of the office's stored photos.
Result<bool> holds_a_stored_photo(Connection& store, const std::filesystem::path& folder, FileSystem& fs);

// Whether the folder holds a file under a media id's name (any office's).
bool holds_any_photo_file(const std::filesystem::path& folder, FileSystem& fs);

// A connection to the database file `db`, read and write, not created.
Result<Connection> open_office_database(const std::filesystem::path& db);

}  // namespace hesto
