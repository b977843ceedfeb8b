#include "updater/scratch_cleanup.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "files/atomic_write.h"
#include "logging/log.h"
#include "updater/install_parts.h"
#include "updater/update_record.h"

namespace fs_ns = std::filesystem;

namespace hesto {

using namespace install_parts;

namespace {

// ".<name>.update-" followed by 8 lower-case hex digits.
bool is_fresh_scratch_name(std::string_view name, const std::string& usual) {
  if (name.size() != usual.size() + 9 || !name.starts_with(usual) || name[usual.size()] != '-') return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(usual.size()) + 1, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ".<name>.update" or ".<name>.update-" followed by 8 lower-case hex digits.
bool is_scratch_name(const std::string& name, const std::string& usual) {
  return name == usual || is_fresh_scratch_name(name, usual);
}

// What releases before the marked scratch left beside the program folder,
// which no later attempt makes: the download ".<name>.update.zip" or
// ".<name>.update-<8 hex>.zip" (a file), and an unmarked folder at
// ".<name>.update-<8 hex>".
bool is_unmarked_leftover_file_name(std::string_view name, const std::string& usual) {
  if (!name.ends_with(".zip")) return false;
  name.remove_suffix(4);
  return name == usual || is_fresh_scratch_name(name, usual);
}

// Removes an entry of the clean-up on its own file system (a mount at the
// name, or in the tree, stays), logging the outcome. True when it went.
bool remove_leftover(const fs_ns::path& path, FileSystem& fs) {
  IoStatus removed = fs.remove_tree_one_file_system(path);
  if (removed.ok()) {
    write_log_line(LogLevel::INFO, fmt::format("update: earlier scratch removed ({})", path.string()));
  } else {
    write_log_line(LogLevel::WARN, fmt::format("update: scratch not removed ({})", path.string()));
  }
  return removed.ok();
}

}  // namespace

void remove_earlier_update_scratch(const InstallLayout& layout, FileSystem& fs) {
  IoResult<FileStatus> marker = fs.entry_status(layout.program_folder / kProgramMarkerName);
  if (!marker.ok() || marker->kind != FileKind::Regular) return;
  const fs_ns::path parent = parent_of(layout);
  IoResult<std::vector<FolderEntry>> entries = fs.list_folder(parent);
  if (!entries.ok()) return;
  // An install lock that no install holds was left by one cut short, and
  // so were the part files of the update's records; the came-up record
  // counts only while a guard waits.
  if (!install_under_way(layout, fs)) {
    if (fs.remove_file(came_up_record_path(layout)).ok()) sync_folder(parent_of(layout), fs);
    for (const fs_ns::path& record : {waiting_record_path(layout), came_up_record_path(layout)}) {
      const fs_ns::path part = part_file_path(record);
      IoResult<FileStatus> kind = fs.entry_status(part);
      if (kind.ok() && !kind->link && kind->kind == FileKind::Regular) (void)remove_leftover(part, fs);
    }
  }
  const std::string usual = staging_folder_path(layout).filename().string();
  // The scratch of an update that never said that it came up holds the
  // only copy of the program that worked before it.
  const std::optional<WaitingUpdate> waiting = waiting_record_in_force(layout, fs);
  bool removed_any = false;
  for (const FolderEntry& entry : entries.value()) {
    const std::string name = entry.name;
    if (is_unmarked_leftover_file_name(name, usual)) {
      IoResult<FileStatus> kind = fs.entry_status(parent / name);
      if (kind.ok() && !kind->link && kind->kind == FileKind::Regular) removed_any |= remove_leftover(parent / name, fs);
      continue;
    }
    if (!is_scratch_name(name, usual)) continue;
    const fs_ns::path scratch = parent / name;
    if (waiting && waiting->scratch == scratch) continue;
    IoResult<FileStatus> kind = fs.entry_status(scratch);
    if (!kind.ok() || kind->kind != FileKind::Folder) continue;
    IoResult<FileStatus> mark = fs.entry_status(scratch / kUpdateScratchMarkName);
    if (!mark.ok() && mark.error().kind() == IoErrorKind::NotFound) {
      // At a fresh name, an older release's scratch, which it never marked.
      if (is_fresh_scratch_name(name, usual)) {
        removed_any |= remove_leftover(scratch, fs);
        continue;
      }
      // An attempt cut short before its mark was made, or made durable,
      // leaves the folder empty; an empty folder holds nobody's data.
      if (fs.remove_folder(scratch).ok()) {
        removed_any = true;
        write_log_line(LogLevel::INFO, fmt::format("update: earlier scratch removed ({})", scratch.string()));
      }
      continue;
    }
    if (!mark.ok() || mark->kind != FileKind::Regular) continue;
    // Removed under the mark's lock: a running attempt holds it, and keeps
    // its scratch. The mark goes last (remove_whole_scratch).
    IoResult<std::unique_ptr<WritableFile>> held = fs.open_append(scratch / kUpdateScratchMarkName);
    if (!held.ok() || !held.value()->lock().ok()) continue;
    IoResult<FileIdentity> locked = held.value()->identity();
    IoResult<FileStatus> named = fs.entry_status(scratch / kUpdateScratchMarkName);
    if (!locked.ok() || !named.ok() || named->link || named->identity != locked.value()) continue;
    removed_any = true;
    if (remove_whole_scratch(scratch, fs)) {
      write_log_line(LogLevel::INFO, fmt::format("update: earlier scratch removed ({})", scratch.string()));
    }
    (void)held.value()->close();
  }
  if (removed_any) sync_folder(parent, fs);
}

}  // namespace hesto
