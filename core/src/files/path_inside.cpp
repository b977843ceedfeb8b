#include "files/path_inside.h"

#include <algorithm>
#include <cerrno>
#include <deque>

namespace hesto {

namespace fs = std::filesystem;

IoResult<bool> folder_lies_within(FileSystem& files, const fs::path& folder, const fs::path& guarded) {
  IoResult<FileStatus> kept = files.status(guarded);
  if (!kept) return kept.error();
  IoResult<std::vector<FileIdentity>> lineage = files.folder_lineage(folder);
  if (!lineage) return lineage.error();
  return std::find(lineage->begin(), lineage->end(), kept->identity) != lineage->end();
}

bool same_place(FileSystem& files, const fs::path& a, const fs::path& b) {
  IoResult<FileStatus> first = files.status(a);
  IoResult<FileStatus> second = files.status(b);
  return first && second && first->identity == second->identity;
}

IoResult<bool> GuardedFolders::holds(FileSystem& files, const fs::path& folder) const {
  IoResult<std::vector<FileIdentity>> lineage = files.folder_lineage(folder);
  if (!lineage) return lineage.error();
  if (!lineage->empty() && file_folders_.contains(lineage->front())) return true;
  return std::any_of(lineage->begin(), lineage->end(),
                     [&](const FileIdentity& identity) { return identities_.contains(identity); });
}

IoResult<GuardedFolders> gather_guarded_folders(FileSystem& files, const fs::path& root,
                                                const std::vector<fs::path>& shallow, std::size_t most) {
  IoResult<FileStatus> top = files.status(root);
  if (!top) return top.error();
  if (top->kind != FileKind::Folder) return IoError{ENOTDIR};
  std::unordered_set<FileIdentity, FileIdentityHash> shallow_ids;
  for (const fs::path& folder : shallow) {
    if (IoResult<FileStatus> found = files.status(folder); found && found->kind == FileKind::Folder) {
      shallow_ids.insert(found->identity);
    }
  }
  GuardedFolders guarded;
  guarded.identities_.insert(top->identity);
  struct Waiting {
    fs::path folder;
    FileIdentity identity;
  };
  std::deque<Waiting> waiting{{root, top->identity}};
  while (!waiting.empty()) {
    const Waiting next = std::move(waiting.front());
    const fs::path& folder = next.folder;
    waiting.pop_front();
    const bool walk_inner = !shallow_ids.contains(next.identity);
    IoResult<FolderListing> listing = files.read_folder(folder);
    if (!listing) {
      const IoErrorKind kind = listing.error().kind();
      if (folder != root && (kind == IoErrorKind::PermissionDenied || kind == IoErrorKind::NotFound)) continue;
      return listing.error();
    }
    if (listing->unread) return *listing->unread;
    for (const FolderEntry& entry : listing->entries) {
      // A plain file is no folder; everything else (a folder, a link, an
      // entry of unknown kind) is looked at through any link.
      if (entry.kind == FileKind::Regular) continue;
      fs::path inner = folder / entry.name;
      IoResult<FileStatus> status = files.status(inner);
      if (!status) continue;  // a link that leads nowhere, or gone meanwhile
      if (status->kind != FileKind::Folder) {
        // A link to a file (or a pipe, a socket): the folder that holds
        // what it reaches holds office data; for anything but a link that
        // is this folder, taken already.
        IoResult<fs::path> end = files.resolved_path(inner);
        if (!end) {
          if (end.error().kind() == IoErrorKind::NotFound) continue;  // removed meanwhile
          return end.error();
        }
        IoResult<FileStatus> holder = files.status(end->parent_path());
        if (!holder) return holder.error();
        if (!guarded.identities_.contains(holder->identity)) guarded.file_folders_.insert(holder->identity);
        if (guarded.size() > most) return IoError{E2BIG};
        continue;
      }
      guarded.file_folders_.erase(status->identity);
      if (!guarded.identities_.insert(status->identity).second) continue;
      if (guarded.size() > most) return IoError{E2BIG};
      if (walk_inner) waiting.push_back({std::move(inner), status->identity});
    }
  }
  return guarded;
}

}  // namespace hesto
