// Verifying a backup in full and unpacking it into a private restore work
// folder, before any restore touches the office's data.
//
// Everything that can be judged from the manifest and the archive's
// directory is judged before the first byte is extracted: format, versions,
// paths, repeated paths, the total, free space, and that the archive holds no
// entry but the manifest, the database and the media the manifest lists
// (each a regular, unencrypted file named once). Then each file is extracted
// with its length and SHA-256 checked while it is written, and the restored
// database is opened read-only for its integrity, version and exact schema.
// A refusal removes the work folder; the live data are only ever read.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "backup/manifest.h"
#include "files/file_system.h"
#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

struct PreparedRestore {
  // As read, with the ids of photos found nowhere appended to missingMedia.
  Manifest manifest;
  std::filesystem::path source;  // the backup file as given
  // The restore work folder while this object owns it; a swap takes it over.
  std::optional<std::filesystem::path> work;
};

// Checks the backup at `backup_path` and unpacks it into
// "<data_dir>/restore-work-<uuid>". Refusals: BACKUP_CORRUPT (two messages),
// VERSION_UNSUPPORTED, DISK_SPACE_LOW, the stored-photo STORAGE_ERROR, and the
// file errors of map_backup_io_error; each logs WARN "restore refused: {code}".
// Requires: the backup lock is held (or no backup can run yet).
Result<PreparedRestore> prepare_restore(const std::filesystem::path& data_dir, const std::filesystem::path& backup_path,
                                        FileSystem& fs = real_file_system());

// Removes the work folder if the PreparedRestore still owns it.
void discard_prepared_restore(PreparedRestore& prepared, FileSystem& fs = real_file_system());

// One row of sqlite_master; a NULL sql sorts before any text.
struct SchemaObject {
  std::string type, name, tbl_name;
  std::optional<std::string> sql;
  auto operator<=>(const SchemaObject&) const = default;
};

Result<std::set<SchemaObject>> read_schema_objects(Connection& connection);

// The restored schema must be exactly what this build's migrations create for
// `version`; otherwise BACKUP_CORRUPT with the schema message.
Status compare_restored_schema(Connection& restored, std::int64_t version);

// Whether the media id in `column` of the statement's current row names a
// file inside the media folder: text, valid UTF-8, that passes
// check_media_id. A NULL, a number, a BLOB, or text that could name a path
// does not.
bool media_row_id_names_a_file(Statement& statement, int column);

// Every row of the restored media table must carry an id that names a file
// (media_row_id_names_a_file); one that does not is BACKUP_CORRUPT, since a
// crafted id could make later work on the office's media name a path. The
// backup writer leaves such rows out of every backup, so the program's own
// backups always pass.
Status check_restored_media_ids(Connection& restored);

}  // namespace hesto
