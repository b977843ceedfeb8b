#include "files/atomic_write.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <random>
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
                               FileSystem& fs, std::optional<std::uint32_t> mode) {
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
  if (mode) {
    if (IoStatus given = fs.set_mode(part, *mode); !given) return give_up(given.error());
  }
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

namespace {

constexpr std::size_t kMark = 1 + 8;  // "~<8 hex>"

std::uint32_t name_hash(std::string_view name) {  // FNV-1a
  std::uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// The first bytes of `text`, at most `most`, never ending in half a
// UTF-8 character.
std::string_view first_bytes(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text;
  std::size_t keep = most;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return text.substr(0, keep);
}

std::size_t room_for_stem(std::string_view ending) {
  return ending.size() + kMark < kLongestFileName ? kLongestFileName - ending.size() - kMark : 0;
}

}  // namespace

std::string fitting_part_name(std::string_view stem, std::string_view ending) {
  if (stem.size() + ending.size() <= kLongestFileName) return std::string(stem) + std::string(ending);
  return fmt::format("{}~{:08x}{}", first_bytes(stem, room_for_stem(ending)), name_hash(stem), ending);
}

bool is_part_file_name(std::string_view entry, std::string_view stem, std::string_view ending) {
  if (entry == fitting_part_name(stem, ending)) return true;
  const std::string_view kept = first_bytes(stem, room_for_stem(ending));
  if (entry.size() != kept.size() + kMark + ending.size() || !entry.starts_with(kept) || !entry.ends_with(ending)) {
    return false;
  }
  const std::string_view mark = entry.substr(kept.size(), kMark);
  return mark.front() == '~' && std::all_of(mark.begin() + 1, mark.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

IoResult<PartFile> create_part_file(OpenFolder& folder, std::string_view stem, std::string_view ending) {
  std::string name = fitting_part_name(stem, ending);
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    IoResult<std::unique_ptr<WritableFile>> file = folder.create_new(name);
    if (file) {
      IoResult<FileIdentity> identity = (*file)->identity();
      if (!identity) return identity.error();
      return PartFile{std::move(name), std::move(file).value(), *identity};
    }
    if (file.error().kind() != IoErrorKind::AlreadyExists) return file.error();
    name = fmt::format("{}~{:08x}{}", first_bytes(stem, room_for_stem(ending)), random(), ending);
  }
  return IoError{EEXIST};
}

void sync_folder(OpenFolder& folder) {
  if (IoStatus flushed = folder.flush(); !flushed) {
    std::string line = "folder not flushed: ";
    line += flushed.error().kind_name();
    write_log_line(LogLevel::WARN, line);
  }
}

void sync_folder(const std::filesystem::path& path, FileSystem& fs) {
  if (IoStatus flushed = fs.flush_folder(path); !flushed) {
    std::string line = "folder not flushed: ";
    line += flushed.error().kind_name();
    write_log_line(LogLevel::WARN, line);
  }
}

}  // namespace hesto
