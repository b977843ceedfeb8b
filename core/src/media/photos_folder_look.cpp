/*
 * Tells what lies at the data folder's "media" entry by asking in steps: the entry itself, then
 * the target if it is a link, then the mark file inside. Each step that fails settles the state
 * and ends the look, so a mark or an identity is gathered only once a real folder has been
 * reached. The bounded variants run the same look through answer_on_photos_disk and turn a missing
 * answer into a silent Unreachable.
 */
#include "media/photos_folder_look.h"

#include <fmt/format.h>

#include "media/media_item.h"
#include "media/photos_disk_calls.h"
#include "media/photos_folder_messages.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

// A mark holds one id; anything longer is no mark of this program's.
constexpr std::size_t kLongestMark = 64;

PhotosFolderLook not_answering() {
  PhotosFolderLook look;
  look.state = PhotosFolderLook::State::Unreachable;
  look.reason = "the photos disk does not answer";
  look.silent = true;
  return look;
}

}  // namespace

PhotosFolderLook look_at_photos_folder_within(const fs::path& data_dir, std::shared_ptr<FileSystem> files,
                                              std::chrono::milliseconds limit) {
  // The lambda owns copies of the path and the shared pointer, because the call may still be
  // waiting on the disk after this function has given up and returned.
  std::optional<PhotosFolderLook> look = answer_on_photos_disk<PhotosFolderLook>(
      [data_dir, files] { return look_at_photos_folder(data_dir, *files); }, limit);
  if (!look) return not_answering();
  return std::move(*look);
}

PhotosFolderLook bounded_photos_folder_look(const fs::path& data_dir, FileSystem& files) {
  // Aliasing an empty shared_ptr gives a pointer with no owner: copies of it neither delete
  // `files` nor keep it alive.
  return look_at_photos_folder_within(data_dir, std::shared_ptr<FileSystem>(std::shared_ptr<void>(), &files));
}

PhotosFolderLook look_at_photos_folder(const fs::path& data_dir, FileSystem& files) {
  using State = PhotosFolderLook::State;
  const fs::path folder = media_folder(data_dir);
  PhotosFolderLook look;
  const auto unreachable = [&look](std::string reason) {
    look.state = State::Unreachable;
    look.reason = std::move(reason);
    return look;
  };
  IoResult<FileStatus> entry = files.entry_status(folder);
  if (!entry.ok()) {
    // Only a missing entry is Absent, the state `look` starts with; a dangling link has an entry
    // and is handled below.
    if (entry.error().kind() == IoErrorKind::NotFound) return look;
    return unreachable(io_failure_reason(entry.error()));
  }
  FileStatus facts = *entry;
  if (entry->link) {
    IoResult<FileStatus> target = files.status(folder);
    if (!target.ok()) {
      IoResult<fs::path> leads = files.link_target(folder);
      const std::string where = leads.ok() ? shown_path_text(*leads) : std::string("an unreadable place");
      if (target.error().kind() == IoErrorKind::NotFound) {
        look.link_leads_nowhere = true;
        return unreachable("a link to " + where + " that leads nowhere");
      }
      return unreachable("a link to " + where + ": " + io_failure_reason(target.error()));
    }
    facts = *target;
  }
  if (facts.kind != FileKind::Folder) {
    look.state = State::NotAFolder;
    look.reason = "it is no folder";
    return look;
  }
  IoResult<std::string> mark = files.read_file(folder / kPhotosFolderMarkName);
  look.state = State::Folder;
  look.identity = facts.identity;
  if (mark.ok()) {
    std::string_view id = *mark;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.remove_suffix(1);
    // "abc\n" gives the id "abc". An empty or overlong mark leaves `mark` unset, yet the state
    // stays Folder, just as when the mark file is missing.
    if (!id.empty() && id.size() <= kLongestMark) look.mark = std::string(id);
  } else if (mark.error().kind() != IoErrorKind::NotFound) {
    return unreachable("its mark cannot be read: " + io_failure_reason(mark.error()));
  }
  return look;
}

}  // namespace hesto
