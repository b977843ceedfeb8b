// Whether the stored files of many media items are present, found with one
// call on the photos disk (photos_disk_calls.h).
//
// The listings and views answer each item's availability under the backend
// mutex. A disk that does not answer must hold that mutex no longer than one
// call's time, and a listing must not start a thread per photo: so the
// presence of all the items an answer names is looked for in one call, and
// when that call is not answered every item shows as missing (the page shows
// its placeholder) until the disk answers again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "files/file_system.h"

namespace hesto {

// Media ids whose stored files are looked for, every one in the order it was
// added: 36 bytes each, back to back (one allocation for a listing's
// thousands).
class MediaIdList {
 public:
  static constexpr std::size_t kIdSize = 36;

  // Adds `id` in its turn. An id that fails check_media_id can never name a
  // stored file: it keeps its place as 36 NUL bytes (no file's name), and is
  // answered not present. Answers whether it passed.
  bool add(std::string_view id);
  std::size_t size() const { return bytes_.size() / kIdSize; }
  // Whether no id that passed the check was added: nothing to look for.
  bool none_valid() const { return valid_ == 0; }
  std::string_view at(std::size_t index) const { return {bytes_.data() + index * kIdSize, kIdSize}; }

 private:
  std::vector<char> bytes_;
  std::size_t valid_ = 0;
};

// How the files are looked for.
enum class PresenceLook {
  // The media folder is listed once, and only an id it does not show (or
  // every id, when it cannot be listed) is looked up on its own
  // (media_file_present): for a listing of every property's photos.
  ListFolderFirst,
  // Each id is looked up on its own: for the few items of one property.
  EachFile,
};

// For each id of `ids`, in order, whether media/<id> under `data_folder` is
// a regular file (a link counting when its target is one), looked for as
// one call on the photos disk, waited for at most kPhotosDiskAnswerTime.
// None when the disk did not answer by then (or an earlier call still waits
// on it). `files` is shared with the call, which may outlive the caller.
std::optional<std::vector<bool>> find_present_media(std::shared_ptr<FileSystem> files,
                                                    const std::filesystem::path& data_folder, MediaIdList ids,
                                                    PresenceLook how);

}  // namespace hesto
