// The look at "media" in the data folder: what lies there and the id its
// mark holds, bounded in time for a disk that does not answer.
//
// Every call goes through the FileSystem it is given.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_system.h"
#include "media/photos_disk_calls.h"

namespace hesto {

inline constexpr std::string_view kPhotosFolderMarkName = ".hesto-photos-folder";

// What lies at "media" in the data folder.
struct PhotosFolderLook {
  enum class State {
    Absent,       // nothing at the name (no link either)
    Unreachable,  // a link that leads nowhere, or the system's error (ENOTCONN, EIO, ...)
    NotAFolder,   // a file, or a link to one
    Folder,       // a folder (itself, or where its link leads) that could be looked into
  };
  State state = State::Absent;
  std::optional<std::string> mark;  // the id its mark holds, when it has one
  FileIdentity identity;            // Folder: of the folder itself, or of where its link leads
  std::string reason;               // for Unreachable and NotAFolder: why, in English, for the log
  bool silent = false;              // Unreachable: the disk did not answer in time
  bool link_leads_nowhere = false;  // Unreachable: a link at "media" whose target is gone
};

// Looks at "media" and its mark: entry_status (a link is followed with
// status), then read_file of the mark. A mark that cannot be read for any
// reason but its absence makes the folder Unreachable.
PhotosFolderLook look_at_photos_folder(const std::filesystem::path& data_dir, FileSystem& fs);

// look_at_photos_folder as a call on the photos disk (photos_disk_calls.h),
// waited for at most `limit`: a disk that does not answer by then gives
// Unreachable, `silent` ("the photos disk does not answer"). While an
// earlier call still waits on the disk, no other is started: the answer is
// the same at once. `fs` must outlive the look (the Backend's shared
// FileSystem, or the real one).
PhotosFolderLook look_at_photos_folder_within(const std::filesystem::path& data_dir, std::shared_ptr<FileSystem> fs,
                                              std::chrono::milliseconds limit = kPhotosDiskAnswerTime);

// look_at_photos_folder_within with the caller's FileSystem, not owned: it
// must outlive the look (the real one, or a test's that waits for it).
PhotosFolderLook bounded_photos_folder_look(const std::filesystem::path& data_dir, FileSystem& fs);

}  // namespace hesto
