/*
 * Climbs paths toward their root to find what exists, and makes or removes folders below that
 * point. Both lookups go up by the path's text until fs.status answers. make_missing_folders takes
 * its starting folder from nearest_existing_folder, then walks back down through open folder
 * handles, recording in MadeFolders what it made. MadeFolders::remove later undoes that record
 * through the same handles.
 */
#include "files/folders.h"

#include <fmt/format.h>

#include <cerrno>

#include "base/log_line.h"

namespace hesto {

IoStatus rename_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                       FileSystem& fs, const Clock& clock) {
  const auto started = clock.monotonic_now();
  IoStatus renamed = fs.rename(from, to);
  const auto took = clock.monotonic_now() - started;
  if (took >= std::chrono::seconds{1}) {
    const double seconds = std::chrono::duration<double>(took).count();
    write_log_line(LogLevel::WARN, fmt::format("folder rename took {:.1f} s ({})", seconds,
                                               renamed ? "done" : "gave up"));
  }
  return renamed;
}

std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& path, FileSystem& fs) {
  std::filesystem::path at = path.empty() ? std::filesystem::path(".") : path;
  for (;;) {
    // Every status error counts as "go higher", not just a missing path.
    if (fs.status(at)) break;
    std::filesystem::path parent = at.parent_path();
    // The parent of a bare "a" is empty, so "." stands in; "." then yields itself, as "/" does,
    // which ends the climb below.
    if (parent.empty() && at.is_relative()) parent = ".";
    if (parent == at) return std::nullopt;
    at = std::move(parent);
  }
  auto space = fs.free_space(at);
  if (!space) return std::nullopt;
  return *space;
}

namespace {

std::filesystem::path parent_of(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty() && path.is_relative()) parent = ".";
  return parent;
}

}  // namespace

IoResult<std::filesystem::path> nearest_existing_folder(FileSystem& fs, const std::filesystem::path& path) {
  std::filesystem::path at = path.empty() ? std::filesystem::path(".") : path;
  for (;;) {
    if (IoResult<FileStatus> found = fs.status(at)) {
      if (found->kind != FileKind::Folder) return IoError{ENOTDIR};
      return at;
    }
    std::filesystem::path parent = parent_of(at);
    if (parent == at) return IoError{ENOENT};
    at = std::move(parent);
  }
}

std::vector<std::filesystem::path> MadeFolders::paths() const {
  std::vector<std::filesystem::path> paths;
  for (const Made& made : made_) paths.push_back(made.path);
  return paths;
}

void MadeFolders::remove() {
  // A folder goes only when empty, so "a/b" must go before "a".
  for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
    IoResult<FileStatus> there = made->parent->entry_status(made->name);
    if (!there || there->link || there->kind != FileKind::Folder || there->identity != made->identity) continue;
    (void)made->parent->remove_folder(made->name);
  }
  // Folders left in place are forgotten too, so a second call does nothing.
  made_.clear();
}

IoResult<std::shared_ptr<OpenFolder>> make_missing_folders(FileSystem& fs, const std::filesystem::path& path,
                                                           MadeFolders& made, const MayMakeFolder& may_make) {
  IoResult<std::filesystem::path> existing = nearest_existing_folder(fs, path);
  if (!existing) return existing.error();
  std::vector<std::filesystem::path> missing;  // deepest first
  // Climbs with the same start and the same parent_of as nearest_existing_folder, so it is sure to
  // meet *existing and stop. With only "a" there, "a/b/c" gives {"a/b/c", "a/b"}.
  for (std::filesystem::path at = path.empty() ? std::filesystem::path(".") : path; at != *existing;
       at = parent_of(at)) {
    missing.push_back(at);
  }
  IoResult<std::unique_ptr<OpenFolder>> top = fs.open_folder(*existing);
  if (!top) return top.error();
  // Shared, because each Made entry keeps its parent open after the walk has moved on.
  std::shared_ptr<OpenFolder> held = std::move(top).value();
  for (auto step = missing.rbegin(); step != missing.rend(); ++step) {
    const std::string name = step->filename().native();
    // For "x/../y" with "x" missing, "x" is made first, then ".." is merely opened, leading back
    // up before "y".
    if (name != "." && name != "..") {
      IoResult<FileStatus> there = held->entry_status(name);
      if (!there) {
        if (there.error().kind() != IoErrorKind::NotFound) return there.error();
        if (may_make) {
          IoResult<bool> may = may_make(*held, *step);
          if (!may) return may.error();
          if (!*may) return IoError{EPERM};
        }
        IoStatus created = held->create_folder(name, 0700);
        if (created) {
          // The identity is read through the held parent, since remove() compares it before
          // deleting.
          IoResult<FileStatus> made_here = held->entry_status(name);
          if (made_here) made.made_.push_back({held, name, *step, made_here->identity});
        } else if (created.error().kind() != IoErrorKind::AlreadyExists) {  // else made by someone else meanwhile
          return created.error();
        }
      }
    }
    // Runs for found and new folders alike.
    IoResult<std::unique_ptr<OpenFolder>> next = held->open_folder(name);
    if (!next) return next.error();
    held = std::move(next).value();
  }
  return held;
}

}  // namespace hesto
