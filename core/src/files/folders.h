// Folder moves and free space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "files/file_system.h"
#include "files/io_error.h"
#include "files/open_folder.h"

namespace hesto {

// One rename of a file or folder, never retried; its result is returned
// unchanged. A rename that took one second or more (on the monotonic clock)
// logs WARN "folder rename took 1.5 s (done)" — "(gave up)" when it failed —
// with the seconds to one decimal. It logs nothing faster.
IoStatus rename_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                       FileSystem& fs = real_file_system(), const Clock& clock = real_clock());

// Bytes available to an ordinary user on the volume that holds `path`. When
// the path does not exist yet the nearest existing ancestor answers (a
// relative path climbs to the working folder). None when no ancestor exists
// or the volume cannot be asked.
std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& path,
                                             FileSystem& fs = real_file_system());

// `path` itself when it is a folder (links followed), else the nearest path
// above it, by the path's text, that is one (a relative path climbs to the
// working folder). NotADirectory when the nearest thing that exists is no
// folder; NotFound when nothing does.
IoResult<std::filesystem::path> nearest_existing_folder(FileSystem& fs, const std::filesystem::path& path);

// Whether the missing folder `step` may be made in `parent`, held open as
// it then stands (its path() is the step's path without its last name):
// asked just before the step is made, so the parent is judged as it is,
// wherever the path's "..", links and the folders made before lead. False
// refuses it; an error is a failure to tell.
using MayMakeFolder = std::function<IoResult<bool>(OpenFolder& parent, const std::filesystem::path& step)>;

// The folders make_missing_folders made, in the order made, each with the
// folder held open it was made in, through which it goes again.
class MadeFolders {
 public:
  // Their paths as the caller's path names them.
  std::vector<std::filesystem::path> paths() const;
  bool empty() const { return made_.empty(); }
  // Removes them, deepest first, each through the folder it was made in,
  // and only while it is that folder still (its identity) and empty:
  // whatever was put there meanwhile stays, and a folder swapped in at its
  // path, wherever that leads, is never touched. Not durable until the
  // folders are flushed.
  void remove();
  // Forgets them: they stay.
  void keep() { made_.clear(); }

 private:
  friend IoResult<std::shared_ptr<OpenFolder>> make_missing_folders(FileSystem&, const std::filesystem::path&,
                                                                      MadeFolders&, const MayMakeFolder&);
  struct Made {
    std::shared_ptr<OpenFolder> parent;
    std::string name;
    std::filesystem::path path;
    FileIdentity identity;
  };
  std::vector<Made> made_;
};

// Opens and holds the folder `path` (links followed), first making its
// folders that do not exist yet, one at a time from the nearest existing
// one down (each mode 0700). Each is made through the folder above it, held
// open, and then opened through it, so a folder of the path swapped for a
// link meanwhile never has a folder made where the link leads: only in a
// folder held and put to `may_make`. Each one made is added to `made`. A
// step of the path's text that exists by then (a "..", a link) is passed
// through, not made. Fails at the first folder that cannot be made or
// opened (EPERM when `may_make` refused it, its error when it could not
// tell; NotADirectory where the path meets something that is no folder),
// with `made` holding those made before it.
IoResult<std::shared_ptr<OpenFolder>> make_missing_folders(FileSystem& fs, const std::filesystem::path& path,
                                                           MadeFolders& made, const MayMakeFolder& may_make = {});

}  // namespace hesto
