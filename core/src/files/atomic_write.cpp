/*
 * Puts files in place whole or not at all: bytes go to a scratch name in the destination's folder,
 * are flushed, and take the final name in one rename. Writing by path reuses one fixed scratch
 * name and clears it first; writing through an open folder looks for a free name and keeps the
 * file's identity for later removal. A move is a rename, or a copy when the devices differ or the
 * rename answers EXDEV, and that copy must be placed before its source is removed.
 */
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
  // The ending is added to the whole file name, not put in place of its extension: "a.jpg" gives
  // "a.jpg.part", so "a.jpg" and "a.png" never share a part file.
  part /= path.filename().native() + ".part";
  return part;
}

IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                               FileSystem& fs, std::optional<std::uint32_t> mode) {
  const std::filesystem::path part = part_file_path(path);
  auto created = create_fresh_file(part, fs);
  if (!created) return created.error();
  std::unique_ptr<WritableFile> file = std::move(created).value();

  // Results of the clean-up are dropped so that the caller gets the error that stopped the write.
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

  // The file is closed and released by now, so give_up, which uses it, can't serve here.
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
  // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, and one name
  // would hash differently across platforms.
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// The first bytes of `text`, at most `most`, never ending in half a
// UTF-8 character.
std::string_view first_bytes(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text;
  // text[keep] is the first byte cut off; while it is a continuation byte, the cut moves back.
  // "aé" is 61 C3 A9: with most = 2, A9 moves the cut to 1, C3 stops it, and "a" is left.
  std::size_t keep = most;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return text.substr(0, keep);
}

// For ".zip.part" (9 bytes) this leaves 255 - 9 - 9 = 237 bytes. The comparison comes first
// because the unsigned subtraction would wrap for a very long ending.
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
  // The exact length is checked first, so the substr below takes just the bytes between stem and
  // ending. The digits are not compared with any hash, since a fresh name carries random ones.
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
  // The first pass tries the fitting name, the other seven a random one. Each is built from the
  // stem anew, so marks don't pile up; an error other than AlreadyExists ends the loop at once.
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

namespace {

constexpr std::size_t kMoveCopyPiece = std::size_t{1} << 20;

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

bool on_other_devices(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to) {
  // The folders are compared, not the files, because `to` may not exist yet.
  IoResult<FileStatus> source = fs.status(folder_of(from));
  IoResult<FileStatus> target = fs.status(folder_of(to));
  return source && target && source->identity.device != target->identity.device;
}

IoResult<CopyBeside> copy_beside(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to) {
  IoResult<std::unique_ptr<ReadableFile>> source = fs.open_read(from);
  if (!source) return source.error();
  IoResult<std::unique_ptr<OpenFolder>> opened = fs.open_folder(folder_of(to));
  if (!opened) return opened.error();
  const std::string name = to.filename().native();
  IoResult<PartFile> part = create_part_file(**opened, name, kMovePartEnding);
  if (!part) return part.error();
  // From here on a failure must go through give_up, which removes the part file; the returns above
  // have no PartFile to drop.
  CopyBeside copy{std::move(opened).value(), name, std::move(part).value()};
  const auto give_up = [&](const IoError& error) -> IoError {
    drop_copy(copy);
    return error;
  };
  std::string buffer(kMoveCopyPiece, '\0');
  // Short reads are fine, as the offset grows by what was really read; only a read of 0 bytes ends
  // the copy.
  for (std::uint64_t offset = 0;;) {
    IoResult<std::size_t> got = (*source)->read_into(offset, buffer.data(), buffer.size());
    if (!got) return give_up(got.error());
    if (*got == 0) break;
    if (IoStatus written = copy.part.file->append(std::string_view(buffer.data(), *got)); !written)
      return give_up(written.error());
    offset += *got;
  }
  if (IoStatus synced = copy.part.file->sync(); !synced) return give_up(synced.error());
  if (IoStatus closed = copy.part.file->close(); !closed) return give_up(closed.error());
  return copy;
}

IoStatus place_copy(CopyBeside& copy) {
  OpenFolder& folder = *copy.folder;
  if (IoStatus moved = folder.replace_file(copy.part.name, copy.name); !moved) {
    drop_copy(copy);
    return moved;
  }
  if (IoStatus flushed = folder.flush(); !flushed) {
    // The part file now lies at the destination's name, so it is removed there, by the same
    // identity; drop_copy would look at the old name.
    copy.part.file.reset();
    (void)remove_own_file(folder, copy.name, copy.part.identity);
    return flushed;
  }
  return {};
}

void drop_copy(CopyBeside& copy) {
  copy.part.file.reset();
  (void)remove_own_file(*copy.folder, copy.part.name, copy.part.identity);
}

namespace {

// The copy of move_file_durably: the copy beside `to`, moved in, and only
// then the source removed.
IoStatus copy_across(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to) {
  IoResult<CopyBeside> copy = copy_beside(fs, from, to);
  if (!copy) return copy.error();
  // The source goes only once the copy's name is durable.
  if (IoStatus placed = place_copy(*copy); !placed) return placed;
  remove_moved_source(fs, from);
  return {};
}

}  // namespace

void remove_moved_source(FileSystem& fs, const std::filesystem::path& from) {
  // The destination is already durable, so a failure here leaves two copies and loses nothing.
  if (IoStatus removed = fs.remove_file(from); !removed) {
    write_log_line(LogLevel::WARN,
                   fmt::format("moved across file systems, but the source stays: {}", removed.error().kind_name()));
  }
}

IoStatus rename_durably(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to) {
  // Flushed before the rename, as otherwise a power cut could leave the new name on a file whose
  // data never reached the disk.
  if (IoStatus synced = fs.sync_file(from); !synced) return synced;
  if (IoStatus moved = fs.rename(from, to); !moved) return moved;
  sync_folder(folder_of(to), fs);
  return {};
}

IoStatus move_file_durably(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to) {
  if (on_other_devices(fs, from, to)) return copy_across(fs, from, to);
  if (IoStatus moved = rename_durably(fs, from, to); !moved) {
    // Equal device numbers don't promise that a rename works (bind mounts on Linux refuse it), and
    // on_other_devices also answers false when a folder can't be looked at. Nothing has moved at
    // this point, so the copy starts from an intact source.
    if (moved.error().code == EXDEV) return copy_across(fs, from, to);
    return moved;
  }
  return {};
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
    // Only the kind of error is logged, not the folder's path.
    std::string line = "folder not flushed: ";
    line += flushed.error().kind_name();
    write_log_line(LogLevel::WARN, line);
  }
}

}  // namespace hesto
