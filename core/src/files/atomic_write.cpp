#include "files/atomic_write.h"

#include <cerrno>
#include <string>

#include "base/log_line.h"

namespace hesto {

IoResult<std::unique_ptr<WritableFile>> create_fresh_file(const std::filesystem::path& path,
                                                          FileSystem& fs) {
  if (IoStatus removed = fs.remove_file(path); !removed && removed.error().code != ENOENT)
    return removed.error();
  return fs.create_new(path);
}

std::filesystem::path part_file_path(const std::filesystem::path& path) {
  std::filesystem::path part = path.parent_path();
  part /= path.filename().native() + ".part";
  return part;
}

IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                               FileSystem& fs) {
  const std::filesystem::path part = part_file_path(path);
  auto created = create_fresh_file(part, fs);
  if (!created) return created.error();
  std::unique_ptr<WritableFile> file = std::move(created).value();

  auto give_up = [&](const IoError& error) -> IoStatus {
    (void)file->close();
    (void)fs.remove_file(part);
    return error;
  };
  if (IoStatus written = file->append(bytes); !written) return give_up(written.error());
  if (IoStatus synced = file->sync(); !synced) return give_up(synced.error());
  // The data are on the disk; a failing close cannot lose them, but a
  // failure here is still a failure of this write.
  if (IoStatus closed = file->close(); !closed) return give_up(closed.error());
  file.reset();

  if (IoStatus renamed = fs.rename(part, path); !renamed) {
    (void)fs.remove_file(part);
    return renamed;
  }
  const std::filesystem::path folder = path.parent_path();
  sync_folder(folder.empty() ? std::filesystem::path(".") : folder, fs);
  return {};
}

void sync_folder(const std::filesystem::path& path, FileSystem& fs) {
  if (IoStatus flushed = fs.flush_folder(path); !flushed) {
    std::string line = "folder not flushed: ";
    line += flushed.error().kind_name();
    write_log_line(LogLevel::WARN, line);
  }
}

}  // namespace hesto
