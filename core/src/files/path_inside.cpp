#include "files/path_inside.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>

#include "base/log_line.h"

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

IoResult<bool> GuardedFolders::holds(OpenFolder& folder) const {
  IoResult<std::vector<FileIdentity>> lineage = folder.lineage();
  if (!lineage) return lineage.error();
  if (!lineage->empty() && file_folders_.contains(lineage->front())) return true;
  return std::any_of(lineage->begin(), lineage->end(),
                     [&](const FileIdentity& identity) { return identities_.contains(identity); });
}

IoResult<bool> GuardedFolders::holds_entry(FileSystem& files, OpenFolder& folder, const std::string& name) const {
  IoResult<bool> held = holds(folder);
  if (!held) return held.error();
  if (*held) return true;
  IoResult<FileStatus> entry = folder.entry_status(name);
  if (!entry) {
    if (entry.error().kind() == IoErrorKind::NotFound) return false;
    return entry.error();
  }
  if (!entry->link) return entry->kind == FileKind::Folder && contains(entry->identity);
  if (links_.contains(entry->identity)) return true;
  // The rest of the chain by its text: what a link leads to is judged as
  // it stands, a step at a time.
  IoResult<fs::path> target = files.link_target(folder.path() / name);
  if (!target) return false;  // replaced meanwhile by something else
  IoResult<bool> rest = holds_name(files, target->is_absolute() ? *target : folder.path() / *target);
  return rest ? *rest : false;
}

IoResult<bool> GuardedFolders::holds_name(FileSystem& files, const fs::path& name) const {
  fs::path step = name;
  for (int hop = 0; hop <= kMostLinkSteps; ++hop) {
    const fs::path folder = step.has_parent_path() ? step.parent_path() : fs::path(".");
    IoResult<bool> held = holds(files, folder);
    if (!held) {
      if (hop == 0) return held.error();
      return false;  // a chain that leads nowhere
    }
    if (*held) return true;
    IoResult<FileStatus> entry = files.entry_status(step);
    if (!entry) {
      if (hop == 0 && entry.error().kind() != IoErrorKind::NotFound) return entry.error();
      return false;
    }
    if (entry->link) {
      if (links_.contains(entry->identity)) return true;
      IoResult<fs::path> target = files.link_target(step);
      if (!target) return false;  // replaced meanwhile by something else
      step = target->is_absolute() ? *target : folder / *target;
      continue;
    }
    return entry->kind == FileKind::Folder && contains(entry->identity);
  }
  return false;  // a loop of links, which leads nowhere
}

IoResult<std::optional<fs::path>> GuardedFolders::first_held_within(FileSystem& files, const fs::path& folder) const {
  // The folder itself as the path reaches it (the path may pass through a
  // link), then everything in it as a removal meets it.
  IoResult<FileStatus> top = files.status(folder);
  if (!top) return top.error();
  if (contains(top->identity)) return std::optional<fs::path>(folder);
  if (top->kind != FileKind::Folder) return std::optional<fs::path>();
  std::deque<fs::path> waiting{folder};
  while (!waiting.empty()) {
    const fs::path next = std::move(waiting.front());
    waiting.pop_front();
    IoResult<FolderListing> listing = files.read_folder(next);
    if (!listing) return listing.error();
    if (listing->unread) return *listing->unread;
    for (const FolderEntry& entry : listing->entries) {
      if (entry.kind == FileKind::Regular) continue;
      fs::path inner = next / entry.name;
      IoResult<FileStatus> status = files.entry_status(inner);
      if (!status) {
        if (status.error().kind() == IoErrorKind::NotFound) continue;  // gone meanwhile
        return status.error();
      }
      if (status->link) {
        if (links_.contains(status->identity)) return std::optional<fs::path>(std::move(inner));
        continue;
      }
      if (status->kind != FileKind::Folder) continue;
      if (contains(status->identity)) return std::optional<fs::path>(std::move(inner));
      if (status->identity.device == top->identity.device) waiting.push_back(std::move(inner));
    }
  }
  return std::optional<fs::path>();
}

// One walk of gather_guarded_folders: what is gathered, what waits, and
// the way each waiting folder was reached, for the log of a walk that
// cannot finish.
class GuardedGathering {
 public:
  GuardedGathering(FileSystem& files, const fs::path& root, std::size_t most) : files_(files), root_(root), most_(most) {}

  IoResult<GuardedFolders> run(const std::vector<fs::path>& shallow) {
    IoResult<FileStatus> top = files_.status(root_);
    if (!top) return stopped(root_, {}, top.error());
    if (top->kind != FileKind::Folder) return stopped(root_, {}, IoError{ENOTDIR});
    std::unordered_set<FileIdentity, FileIdentityHash> shallow_ids;
    for (const fs::path& folder : shallow) {
      if (IoResult<FileStatus> found = files_.status(folder); found && found->kind == FileKind::Folder) {
        shallow_ids.insert(found->identity);
      }
    }
    // The links on the way to the data folder itself (a link in its own
    // path, ~/.local/share on a second disk) cut the office off if replaced.
    keep_chain(root_.is_absolute() ? fs::path("/") : fs::path(), root_);
    guarded_.identities_.insert(top->identity);
    waiting_.push_back({root_, top->identity, {}});
    while (!waiting_.empty()) {
      const Waiting next = std::move(waiting_.front());
      waiting_.pop_front();
      if (IoStatus walked = walk(next, !shallow_ids.contains(next.identity)); !walked) return walked.error();
    }
    return std::move(guarded_);
  }

 private:
  struct Waiting {
    fs::path folder;
    FileIdentity identity;
    fs::path via;  // the first link on the way from the root; empty when none
  };

  IoStatus walk(const Waiting& next, bool walk_inner) {
    const fs::path& folder = next.folder;
    IoResult<FolderListing> listing = files_.read_folder(folder);
    if (!listing) {
      // A folder reached through a link that cannot be opened (no
      // permission, a folder of the kernel's that refuses, as
      // /proc/<pid>/net of a process that just ended does with EINVAL)
      // holds nothing the program keeps. One of the data folder's own
      // tree that cannot be read may hold a link to a photo or the
      // database kept elsewhere, whose folder then goes unguarded: what
      // is guarded cannot be told. Only one removed meanwhile holds
      // nothing wherever it lies, and one this user cannot pass through
      // (a fresh disk's lost+found, root's at mode 0700) holds nothing any
      // save of this user reaches.
      if (!must_read(next, listing.error())) return {};
      return stopped(folder, next.via, listing.error());
    }
    if (listing->unread) {
      // Broken off part way (a denial, removed meanwhile, whatever the
      // kernel answers): taken like a folder that cannot be opened, with
      // what was read.
      if (must_read(next, *listing->unread)) return stopped(folder, next.via, *listing->unread);
    }
    for (const FolderEntry& entry : listing->entries) {
      // A plain file is no folder; everything else (a folder, a link, an
      // entry of unknown kind) is looked at through any link.
      if (entry.kind == FileKind::Regular) continue;
      fs::path inner = folder / entry.name;
      fs::path via = next.via;
      if (entry.kind != FileKind::Folder && keep_chain(folder, entry.name) && via.empty()) via = inner;
      IoResult<FileStatus> status = files_.status(inner);
      if (!status) continue;  // a link that leads nowhere, or gone meanwhile
      if (status->kind != FileKind::Folder) {
        // A link to a file (or a pipe, a socket): the folder that holds
        // what it reaches holds office data; for anything but a link that
        // is this folder, taken already.
        IoResult<fs::path> end = files_.resolved_path(inner);
        if (!end) {
          if (end.error().kind() == IoErrorKind::NotFound) continue;  // removed meanwhile
          return stopped(inner, via, end.error());
        }
        IoResult<FileStatus> holder = files_.status(end->parent_path());
        if (!holder) return stopped(end->parent_path(), via, holder.error());
        if (!guarded_.identities_.contains(holder->identity)) guarded_.file_folders_.insert(holder->identity);
        if (guarded_.size() > most_) return stopped(folder, via, IoError{E2BIG});
        continue;
      }
      guarded_.file_folders_.erase(status->identity);
      if (!guarded_.identities_.insert(status->identity).second) continue;
      if (guarded_.size() > most_) return stopped(folder, via, IoError{E2BIG});
      if (walk_inner) waiting_.push_back({std::move(inner), status->identity, std::move(via)});
    }
    return {};
  }

  // Whether a folder whose listing failed with `error` stops the walk: the
  // data folder and every folder in its own tree (reached through no link)
  // that is still there and that this user may pass through.
  bool must_read(const Waiting& folder, const IoError& error) const {
    if (folder.folder == root_) return true;
    if (!folder.via.empty()) return false;
    if (error.kind() == IoErrorKind::NotFound || error.kind() == IoErrorKind::NotADirectory) return false;
    if (error.kind() != IoErrorKind::PermissionDenied) return true;
    IoResult<bool> enterable = files_.enterable(folder.folder);
    return !enterable || *enterable;
  }

  // Keeps every link met on the way to what `start / name` reaches,
  // resolved as the system does: component by component, each link's text
  // put in place of the link, so a link in the middle of a path, or in the
  // middle of a link's text, is met and kept like the last one. `start` is
  // taken as reached already (a folder of the walk, whose links were kept
  // when the walk met them); ".." after a link goes up from where the link
  // really led. At most kMostLinkSteps links are followed; a step that
  // leads nowhere ends it. True when `name`'s last component itself is a
  // link.
  bool keep_chain(const fs::path& start, const fs::path& name) {
    fs::path done = start;
    std::deque<fs::path> rest;
    for (const fs::path& part : name.relative_path()) rest.push_back(part);
    std::size_t own = rest.size();  // `name`'s own components, always the last of `rest`
    bool last_is_link = false;
    bool through_link = start.has_relative_path();  // `done`'s text may pass through a link
    int links = 0;
    while (!rest.empty()) {
      const bool is_own = rest.size() <= own;
      if (is_own) --own;
      const fs::path part = std::move(rest.front());
      rest.pop_front();
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (through_link) {
          IoResult<fs::path> real = files_.resolved_path(done);
          if (!real) break;
          done = std::move(real).value();
          through_link = false;
        }
        done = done.has_relative_path() ? done.parent_path() : done;
        continue;
      }
      fs::path next = done / part;
      IoResult<FileStatus> entry = files_.entry_status(next);
      if (!entry) break;
      if (!entry->link) {
        done = std::move(next);
        continue;
      }
      guarded_.links_.insert(entry->identity);
      if (is_own && own == 0) last_is_link = true;
      if (++links > kMostLinkSteps) break;
      IoResult<fs::path> target = files_.link_target(next);
      if (!target) break;
      std::vector<fs::path> parts;
      for (const fs::path& inner : target->relative_path()) parts.push_back(inner);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      if (target->is_absolute()) {
        done = "/";
        through_link = false;
      } else {
        through_link = true;
      }
    }
    return last_is_link;
  }

  IoError stopped(const fs::path& where, const fs::path& via, IoError error) const {
    const std::string why = error.code == E2BIG ? "more than " + std::to_string(most_) + " folders to look at"
                                                : std::string(error.kind_name()) + ": " + error.describe();
    // Where it stopped as the system names it, when it can: the path as
    // walked goes through the links.
    IoResult<fs::path> named = files_.resolved_path(where);
    const fs::path place = named ? *named : where;
    std::string line = "office folders not gathered: the walk stopped at " + place.string() + " (" + why + ")";
    if (!via.empty()) line += ", reached through the link " + via.string() + " in " + root_.string();
    write_log_line(LogLevel::WARN, line);
    return error;
  }

  FileSystem& files_;
  const fs::path root_;
  const std::size_t most_;
  GuardedFolders guarded_;
  std::deque<Waiting> waiting_;
};

IoResult<GuardedFolders> gather_guarded_folders(FileSystem& files, const fs::path& root,
                                                const std::vector<fs::path>& shallow, std::size_t most) {
  return GuardedGathering(files, root, most).run(shallow);
}

fs::path thumbnail_cache_folder(const fs::path& data_folder) { return data_folder / "cache" / "thumbs"; }

IoResult<GuardedFolders> gather_office_folders(FileSystem& files, const fs::path& data_folder) {
  return gather_guarded_folders(files, data_folder, {thumbnail_cache_folder(data_folder)});
}

}  // namespace hesto
