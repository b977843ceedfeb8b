// The file work of backups beyond plain writing: reading files at offsets,
// listing folders, removing trees, and the volume questions of the space and
// FAT checks. Reads, listings and removals go through the FileSystem seam.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zip/zip_reader.h"
#include "files/file_system.h"
#include "files/io_error.h"
#include "store/sqlite_connection.h"  // sqlite_file_uri

namespace hesto {

// The database file of a data folder, and of a restore's work and old
// folders, by name.
inline constexpr std::string_view kDatabaseName = "hesto.sqlite";

struct FolderItem {
  std::string name;  // raw bytes of the name
  FileKind kind = FileKind::Other;  // of the entry itself, links not followed
  std::uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> modified;
};

// The entries of a folder, each with its size and time read without
// following links (FileSystem::entry_status); an entry whose metadata cannot
// be read has `modified` empty and kind Other.
IoResult<std::vector<FolderItem>> list_folder_items(FileSystem& fs, const std::filesystem::path& folder);

// Removes a folder with everything in it; failures are ignored.
void remove_folder_tree(FileSystem& fs, const std::filesystem::path& folder);

// The device number (decimal text) of the nearest existing ancestor of
// `path`; none when no ancestor exists.
std::optional<std::string> volume_identity(FileSystem& fs, const std::filesystem::path& path);

// The file-system type of the nearest existing ancestor, upper-cased ("EXT4",
// "TMPFS", "FAT" for vfat/msdos, "EXFAT", ...); none when unknown.
std::optional<std::string> filesystem_type_name(FileSystem& fs, const std::filesystem::path& path);

// The bytes of a path as UTF-8 text, ill-formed sequences as U+FFFD.
std::string lossy_text(const std::filesystem::path& path);

// Where the link at `link` leads, as text for a log line ("an unreadable
// place" when it cannot be read).
std::string link_target_text(FileSystem& fs, const std::filesystem::path& link);

// Renames `from` to `to` (rename_folder) and flushes every folder the rename
// touched. A flush that fails is answered: the caller must not build on a
// move that may not survive.
IoStatus durable_rename(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to);

// Asks the system to flush every file system (sync(2)).
void sync_all_file_systems();

}  // namespace hesto
