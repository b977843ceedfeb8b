#include "media/media_presence.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "media/media_item.h"
#include "media/photos_disk_calls.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

// The names of the media folder that have the length of a media id, as an
// open-addressing hash set over one flat array: a folder of tens of
// thousands of media is listed on every listing, and a set of strings would
// cost two allocations a name and a cache miss a probe more.
class PresentNames {
 public:
  static constexpr std::size_t kNameSize = MediaIdList::kIdSize;

  void add(std::string_view name) {
    const std::size_t at = names_.size();
    names_.resize(at + kNameSize);
    std::memcpy(names_.data() + at, name.data(), kNameSize);
  }

  // Builds the slots; call once after the last add.
  void seal() {
    const std::size_t count = names_.size() / kNameSize;
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t at = slot_of(name_at(i));
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }

  bool contains(std::string_view name) const {
    if (name.size() != kNameSize) return false;
    for (std::size_t at = slot_of(name); slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
      if (name_at(slots_[at] - 1) == name) return true;
    }
    return false;
  }

 private:
  std::string_view name_at(std::size_t i) const { return {names_.data() + i * kNameSize, kNameSize}; }
  std::size_t slot_of(std::string_view name) const {
    return std::hash<std::string_view>{}(name) & (slots_.size() - 1);
  }

  std::vector<char> names_;           // kNameSize bytes a name
  std::vector<std::uint32_t> slots_;  // index + 1 into names_, 0 when free
};

// The names of the regular files (or links to regular files) of the media
// folder, or none when it cannot be listed. Entries that cannot be read are
// skipped.
std::optional<PresentNames> list_present_names(FileSystem& files, const fs::path& folder) {
  IoResult<std::vector<FolderEntry>> entries = files.list_folder(folder);
  if (!entries.ok()) return std::nullopt;
  PresentNames names;
  for (const FolderEntry& entry : entries.value()) {
    // Media ids are 36 ASCII bytes; a name of another length can never match one.
    if (entry.name.size() != PresentNames::kNameSize) continue;
    bool regular = entry.kind == FileKind::Regular;
    if (entry.kind == FileKind::Other) {
      // A link counts when its target is a regular file.
      const IoResult<FileStatus> target = files.status(folder / entry.name);
      regular = target.ok() && target.value().kind == FileKind::Regular;
    }
    if (regular) names.add(entry.name);
  }
  names.seal();
  return names;
}

// The look itself, on the call's own thread.
std::vector<bool> look_for_media(FileSystem& files, const fs::path& data_folder, const MediaIdList& ids,
                                 PresenceLook how) {
  std::optional<PresentNames> listed;
  if (how == PresenceLook::ListFolderFirst) listed = list_present_names(files, media_folder(data_folder));
  std::vector<bool> present(ids.size(), false);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    present[i] = (listed && listed->contains(ids.at(i))) || media_file_present(files, data_folder, ids.at(i));
  }
  return present;
}

}  // namespace

bool MediaIdList::add(std::string_view id) {
  if (!check_media_id(id).ok()) {
    bytes_.resize(bytes_.size() + kIdSize, '\0');
    return false;
  }
  bytes_.insert(bytes_.end(), id.begin(), id.end());
  ++valid_;
  return true;
}

std::optional<std::vector<bool>> find_present_media(std::shared_ptr<FileSystem> files, const fs::path& data_folder,
                                                    MediaIdList ids, PresenceLook how) {
  if (ids.none_valid()) return std::vector<bool>(ids.size(), false);
  return answer_on_photos_disk<std::vector<bool>>(
      [files = std::move(files), data_folder, ids = std::move(ids), how] {
        return look_for_media(*files, data_folder, ids, how);
      });
}

}  // namespace hesto
