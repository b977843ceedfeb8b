#include "diagnostics/support_file.h"

#include <fmt/format.h>

#include <cerrno>

#include "backup/backup_io_error.h"
#include "backup/backup_files.h"
#include "backup/zip_writer.h"
#include "diagnostics/diagnostics_summary.h"
#include "files/atomic_write.h"
#include "files/open_folder.h"
#include "files/path_inside.h"
#include "logging/log.h"
#include "media/media_files.h"
#include "media/photos_folder_look.h"
#include "media/photos_folder_messages.h"
#include "service/backend.h"
#include "store/request_field.h"

namespace hesto {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kHighestLogCopy = 31;
constexpr std::size_t kCopyPiece = 8192;

CoreError support_writer_error() { return core_error("STORAGE_ERROR", "تعذر كتابة ملف التشخيص."); }

CoreError zip_error(const ZipWriteFailure& failure) {
  if (failure.io) return map_backup_io_error(*failure.io);
  return support_writer_error();
}

Status write_entry(ZipWriter& writer, std::string_view name, std::string_view bytes) {
  if (auto begun = writer.begin_entry(name, ZipMethod::Deflated); !begun.ok()) return zip_error(begun.error());
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kCopyPiece);
    if (auto written = writer.write(piece); !written.ok()) return zip_error(written.error());
    bytes.remove_prefix(piece.size());
  }
  if (auto finished = writer.finish_entry(); !finished.ok()) return zip_error(finished.error());
  return {};
}

Status write_archive(WritableFile& file, const ReplyValue& summary, const std::vector<LogFileCopy>& logs) {
  FileSink sink(file);
  ZipWriter writer(sink, ZipForm::Plain);
  HESTO_TRY(write_entry(writer, "diagnostics.json", summary.dump(2, ' ', false, ReplyValue::error_handler_t::replace)));
  for (const LogFileCopy& log : logs) HESTO_TRY(write_entry(writer, "logs/" + log.name, log.bytes));
  if (auto finished = writer.finish(); !finished.ok()) return zip_error(finished.error());
  if (IoStatus synced = file.sync(); !synced.ok()) return map_backup_io_error(synced.error());
  if (IoStatus closed = file.close(); !closed.ok()) return map_backup_io_error(closed.error());
  return {};
}

}  // namespace

std::vector<fs::path> collect_log_files(const fs::path& logs_folder, FileSystem& fs) {
  std::vector<fs::path> found;
  for (std::uint64_t index = 0; index <= kHighestLogCopy; ++index) {
    const fs::path path = log_file_path(logs_folder, index);
    auto status = fs.status(path);
    if (status.ok() && status.value().kind == FileKind::Regular) found.push_back(path);
  }
  return found;
}

Result<std::vector<LogFileCopy>> copy_log_files() {
  std::vector<LogFileCopy> copies;
  std::optional<IoError> failure;
  {
    // Nothing may log while the lock is held: the failure is mapped after.
    LoggerLock lock = lock_logger();
    if (!lock->has_value()) return copies;
    const LogFile& file = **lock;
    FileSystem& fs = *file.file_system;
    std::vector<fs::path> paths = collect_log_files(file.logs_folder, fs);
    for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
      auto bytes = fs.read_file(*path);
      if (!bytes.ok()) {
        failure = bytes.error();
        break;
      }
      copies.push_back(LogFileCopy{path->filename().string(), std::move(bytes).value()});
    }
  }
  if (failure) return map_backup_io_error(*failure);
  return copies;
}

namespace {

// The support file's name in its folder: the chosen path's last name. A
// path that names no file (a trailing slash, ".", "..") names a folder,
// which no file replaces.
IoResult<std::string> chosen_name(const fs::path& chosen) {
  const fs::path name = chosen.filename();
  if (name.empty() || name == "." || name == "..") return IoError{EISDIR};
  return name.native();
}

fs::path folder_of(const fs::path& chosen) { return chosen.has_parent_path() ? chosen.parent_path() : fs::path("."); }

}  // namespace

Result<ReplyValue> write_support_file_in(const ReplyValue& summary, const std::vector<LogFileCopy>& logs,
                                         OpenFolder& folder, const std::string& name) {
  auto created = create_part_file(folder, fs::path(name).stem().native(), ".zip.part");
  if (!created.ok()) return map_backup_io_error(created.error());
  PartFile part = std::move(created).value();
  Status written = write_archive(*part.file, summary, logs);
  part.file.reset();
  if (!written.ok()) {
    (void)remove_own_file(folder, part.name, part.identity);
    return std::move(written).error();
  }
  if (IoStatus renamed = folder.replace_file(part.name, name); !renamed.ok()) {
    // No half-made support file is left beside the chosen one; what a
    // failed move left at the part's name instead stays.
    (void)remove_own_file(folder, part.name, part.identity);
    // A link put at the chosen name meanwhile is never replaced.
    if (renamed.error().code == ELOOP) return support_destination_error();
    return map_backup_io_error(renamed.error());
  }
  sync_folder(folder);
  write_log_line(LogLevel::INFO, "diagnostics file exported");
  auto status = folder.entry_status(name);
  ReplyValue answer = ReplyValue::object();
  answer["saved"] = true;
  answer["path"] = lossy_text(folder.path() / name);
  answer["bytes"] = status.ok() ? status.value().size : 0;
  return answer;
}

Result<ReplyValue> write_support_file(const ReplyValue& summary, const std::vector<LogFileCopy>& logs,
                                      const fs::path& chosen, FileSystem& fs) {
  IoResult<std::string> name = chosen_name(chosen);
  if (!name) return map_backup_io_error(name.error());
  IoResult<std::unique_ptr<OpenFolder>> folder = fs.open_folder(folder_of(chosen));
  if (!folder) return map_backup_io_error(folder.error());
  Result<ReplyValue> answer = write_support_file_in(summary, logs, **folder, *name);
  if (answer.ok()) answer.value()["path"] = lossy_text(chosen);
  return answer;
}

CoreError support_destination_error() {
  return core_error("VALIDATION_ERROR",
                    "لا يمكن حفظ ملف الدعم داخل مجلد بيانات HESTO. اختر مكاناً آخر خارج مجلد البيانات.");
}

Result<ReplyValue> run_diagnostics_summary(BackendAccess& access, const JsonValue&) {
  return access.with_backend([](Backend& backend) { return build_diagnostics_summary(backend); });
}

Result<ReplyValue> run_diagnostics_export(BackendAccess& access, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(std::string path, payload_string_field(payload, "path"));
  std::shared_ptr<FileSystem> fs;
  fs::path data_dir, media_root;
  const ReplyValue summary = access.with_backend([&](Backend& backend) {
    fs = backend.file_system;
    data_dir = backend.data_dir;
    media_root = backend.media_root;
    return build_diagnostics_summary(backend);
  });
  // The support file is moved over the chosen name: in a folder of the
  // office's data that could replace the live database, a stored photo, a
  // backup or a log. The folder that holds the chosen name is opened once
  // and judged as it is held open, and the part file is made and moved
  // only through it, so a folder swapped for a link meanwhile changes
  // nothing. The name itself may be a link on the way to the data (a
  // shortcut the database is reached through): a link there is never
  // replaced. A chosen path that is itself one of the data's folders is
  // answered as plainly.
  const fs::path chosen(path);
  IoResult<std::string> name = chosen_name(chosen);
  if (!name) return map_backup_io_error(name.error());
  // The gathering walks "media" too: a photos disk that does not answer
  // would hold it, and this worker, for as long as it is silent. It is
  // told at once instead.
  if (look_at_photos_folder_within(media_root, fs).silent) {
    return photos_disk_silent_error(media_root, "لم يُحفظ ملف الدعم.", "a support file");
  }
  IoResult<GuardedFolders> guarded = gather_office_folders(*fs, data_dir);
  if (!guarded) return map_backup_io_error(guarded.error());
  IoResult<std::unique_ptr<OpenFolder>> folder = fs->open_folder(folder_of(chosen));
  if (!folder) return map_backup_io_error(folder.error());
  IoResult<bool> inside = guarded->holds_entry(*fs, **folder, *name);
  if (!inside) return map_backup_io_error(inside.error());
  if (*inside) return support_destination_error();
  if (IoResult<FileStatus> there = (*folder)->entry_status(*name); there && there->link) {
    return support_destination_error();
  }
  HESTO_TRY_ASSIGN(std::vector<LogFileCopy> logs, copy_log_files());
  Result<ReplyValue> answer = write_support_file_in(summary, logs, **folder, *name);
  if (answer.ok()) answer.value()["path"] = lossy_text(chosen);
  return answer;
}

}  // namespace hesto
