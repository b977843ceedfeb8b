/*
 * Helpers over the FileSystem interface for the backup code: listing a folder, telling volumes and
 * file system types apart, turning paths into valid UTF-8 and renaming so that the result lasts.
 * The volume questions also work for a path that does not exist yet, because they first climb to
 * the nearest folder that does.
 */
#include "backup/backup_files.h"

#include <fmt/format.h>

#include <linux/magic.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "files/folders.h"

namespace hesto {

namespace {


// The path itself or the nearest folder above it that exists.
std::optional<std::filesystem::path> nearest_existing(FileSystem& fs, const std::filesystem::path& path) {
  // Made absolute so that the climb ends at the root, whose parent is itself; the check for a
  // relative part stops the loop there.
  std::filesystem::path at = path.is_absolute() ? path : std::filesystem::absolute(path);
  for (;;) {
    if (fs.status(at)) return at;
    if (!at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
}

}  // namespace


IoResult<std::vector<FolderItem>> list_folder_items(FileSystem& fs, const std::filesystem::path& folder) {
  auto listed = fs.list_folder(folder);
  if (!listed.ok()) return listed.error();
  std::vector<FolderItem> entries;
  for (const FolderEntry& item : listed.value()) {
    FolderItem entry;
    entry.name = item.name;
    // An entry whose facts cannot be read, for example because it has just vanished, stays in the
    // list with the default values of FolderItem.
    if (auto facts = fs.entry_status(folder / item.name); facts.ok()) {
      entry.kind = facts->kind;
      entry.size = facts->size;
      entry.modified = facts->modified;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void remove_folder_tree(FileSystem& fs, const std::filesystem::path& folder) { (void)fs.remove_tree(folder); }

std::optional<std::string> volume_identity(FileSystem& fs, const std::filesystem::path& path) {
  auto at = nearest_existing(fs, path);
  if (!at) return std::nullopt;
  auto facts = fs.status(*at);
  if (!facts) return std::nullopt;
  // The device number: two paths on the same mounted file system get equal texts.
  return std::to_string(facts->identity.device);
}

std::optional<std::string> filesystem_type_name(FileSystem& fs, const std::filesystem::path& path) {
  auto at = nearest_existing(fs, path);
  if (!at) return std::nullopt;
  auto type = fs.file_system_type(*at);
  if (!type) return std::nullopt;
  switch (*type) {
    case MSDOS_SUPER_MAGIC:
      return std::string("FAT");
    case 0x2011BAB0UL:
      return std::string("EXFAT");
    case EXT4_SUPER_MAGIC:
      return std::string("EXT4");
    case TMPFS_MAGIC:
      return std::string("TMPFS");
    case BTRFS_SUPER_MAGIC:
      return std::string("BTRFS");
    case XFS_SUPER_MAGIC:
      return std::string("XFS");
    case 0x5346544EUL:
      return std::string("NTFS");
    case OVERLAYFS_SUPER_MAGIC:
      return std::string("OVERLAY");
    default:
      return std::nullopt;
  }
}

std::string link_target_text(FileSystem& fs, const std::filesystem::path& link) {
  IoResult<std::filesystem::path> target = fs.link_target(link);
  return target.ok() ? lossy_text(*target) : std::string("an unreadable place");
}

std::string lossy_text(const std::filesystem::path& path) {
  // Paths are bytes; answers are UTF-8 text.
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    // The first byte gives the length of the sequence; 0 marks a byte that cannot start one.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = len > 0 && i + len <= raw.size();
    for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
    if (valid && len > 1) {
      // Overlong forms, surrogates and values past U+10FFFF.
      std::uint32_t cp = c & (0x7F >> len);
      // E2 82 AC, for example, gives 2, then 130, then 8364, which is U+20AC.
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(raw[i + k]) & 0x3F);
      valid = !((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF);
    }
    if (valid) {
      out.append(raw, i, len);
      i += len;
    } else {
      // Only one byte is skipped, so a valid character right after a bad byte is still found.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

IoStatus durable_rename(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to) {
  if (IoStatus moved = rename_folder(from, to, fs); !moved) return moved;
  // A rename lasts through a power cut only once the folder is flushed, and a move between folders
  // changes both. If a flush fails, the error is returned although the item already has its new
  // name.
  if (IoStatus flushed = fs.flush_folder(to.parent_path()); !flushed) return flushed;
  if (from.parent_path() != to.parent_path()) return fs.flush_folder(from.parent_path());
  return {};
}

void sync_all_file_systems() { ::sync(); }


}  // namespace hesto
