// The support file: one ZIP archive (plain form, no ZIP64) holding
// "diagnostics.json" (the summary, indented by two spaces) and the log files
// as "logs/<name>", oldest first. Nothing of the office's records goes in.
//
// The logs are taken as one consistent set: every log file is read whole
// while the log writer's lock is held, so a rotation or a line written
// meanwhile can neither split the set nor show a file twice or not at all.
// The archive is written afterwards, with no lock held.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "files/file_system.h"
#include "files/open_folder.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "service/long_operation.h"

namespace hesto {

// The log files present in `logs_folder`: "hesto.log", then "hesto.log.1" to
// "hesto.log.31", in that order, only those that are regular files.
std::vector<std::filesystem::path> collect_log_files(const std::filesystem::path& logs_folder,
                                                     FileSystem& fs = real_file_system());

struct LogFileCopy {
  std::string name;   // "hesto.log.2"
  std::string bytes;  // the whole file as it was
};

// The log files of the installed log writer, oldest first, read under its
// lock; none when no log writer is installed. A file that cannot be read is
// the failure (map_backup_io_error).
Result<std::vector<LogFileCopy>> copy_log_files();

// Writes the archive to `name` in the open `folder` through a part file
// made there (create_part_file: "<stem>.zip.part", shortened to fit one name,
// or a fresh name when something lies there; nothing there is removed),
// flushed and moved over `name` in the same folder (OpenFolder::replace_file:
// a link at `name` is never replaced, VALIDATION_ERROR as
// support_destination_error), then the folder flushed; answers {saved: true,
// path, bytes}. On any failure the part file is removed and `name` is left
// as it was. The caller has judged the folder.
Result<ReplyValue> write_support_file_in(const ReplyValue& summary, const std::vector<LogFileCopy>& logs,
                                         OpenFolder& folder, const std::string& name);

// write_support_file_in of the folder that holds `chosen`, opened here (a
// path that names no file fails with map_backup_io_error of EISDIR).
Result<ReplyValue> write_support_file(const ReplyValue& summary, const std::vector<LogFileCopy>& logs,
                                      const std::filesystem::path& chosen, FileSystem& fs = real_file_system());

// VALIDATION_ERROR of a chosen path whose folder (the one that holds its
// last name) is a folder of the office's data or lies in one, however the
// path reaches it (GuardedFolders, judged by identity); nothing is written
// then.
CoreError support_destination_error();

// The two operations, run by the command service outside the dispatcher and
// without a session: the backend mutex is held only to build the summary.
// The export walks the office's folders, "media" among them: a photos disk
// that does not answer the bounded look (photos_folder_look.h) refuses it
// at once with photos_disk_silent_error, nothing written.
Result<ReplyValue> run_diagnostics_summary(BackendAccess& access, const JsonValue& payload);
Result<ReplyValue> run_diagnostics_export(BackendAccess& access, const JsonValue& payload);  // path

}  // namespace hesto
