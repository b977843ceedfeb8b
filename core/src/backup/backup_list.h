// Listing, inspecting and reporting backups: `backup_list`, `backup_inspect`
// and `backup_status`, and the reading that rotation and start-up share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/backup_read.h"
#include "files/file_system.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "base/result.h"

namespace hesto {

struct Backend;

// Opens the file read-only and reads its manifest. A file that cannot be
// opened or read is not damaged; anything wrong with its content is.
BackupReadResult<Manifest> open_backup_archive(const std::filesystem::path& path, FileSystem& fs = real_file_system());

struct BackupListEntry {
  std::string name;      // file name (lossy UTF-8)
  std::string path;      // full path (lossy UTF-8)
  std::string modified;  // rfc3339_millis, UTC
  std::uint64_t bytes = 0;
};

// {fileName, path, bytes, modified}.
ReplyValue backup_list_entry_value(const BackupListEntry& entry);

struct BackupFolderListing {
  std::vector<BackupListEntry> entries;  // newest first
  std::uint64_t left_out = 0;            // entries that could not be read
};

// The ".hestobak" files of a folder (extension compared exactly), newest
// modification first (stable), each with the size and time of the entry
// itself (links not followed, and listed as they are: what they lead to is
// read when opened). A folder, a pipe or anything else but a file or a link
// of that name is no backup and is passed over. A missing folder is an empty list; a folder
// that cannot be listed logs WARN "backups folder could not be read: {}" and
// answers map_backup_io_error. Left out and counted, each with a WARN line
// naming the failure's kind: a file whose metadata cannot be read ("backup
// {} left out of the list: {}"), and the rest of a listing that failed
// part-way ("backups folder: an entry could not be read: {}").
Result<BackupFolderListing> read_backups_folder(const std::filesystem::path& folder,
                                                FileSystem& fs = real_file_system());

// read_backups_folder of "<data_dir>/backups", without the count.
Result<std::vector<BackupListEntry>> list_backups(const std::filesystem::path& data_dir,
                                                  FileSystem& fs = real_file_system());

// The inspection summary of one file; BACKUP_UNREADABLE when its metadata
// cannot be read or it is not a regular file (nothing is read then). A
// regular file that is no backup answers `contents` null.
Result<ReplyValue> inspect_backup(const std::string& path, FileSystem& fs = real_file_system());

// A stored failure text as an object: the stored object unchanged, or
// {code: "UNREADABLE", message: fallback, at} (after a WARN line).
ReplyValue read_stored_failure(std::string_view text, std::string_view fallback, std::string_view at);

// Route handlers. Requires: the backend mutex is held.
Result<ReplyValue> handle_backup_list(Backend& backend, const JsonValue& payload);
Result<ReplyValue> handle_backup_inspect(Backend& backend, const JsonValue& payload);  // path
Result<ReplyValue> handle_backup_status(Backend& backend, const JsonValue& payload);

}  // namespace hesto
