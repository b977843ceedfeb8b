/*
 * Wraps the real file system so that tests can fail a chosen call, pretend that a disk is gone,
 * read-only or mounted twice, and act out a power cut. Paths are first mapped through the twins;
 * writing calls then pass take_step, which records and numbers them and may refuse them before the
 * real call runs. Open folders and files report to the same owner, so work by path and by handle
 * shares one step count. tracked_ and pending_renames_ remember what is not durable yet, and
 * lose_unsynced_data uses them to set the real disk back. Handles hold a reference to the
 * FaultFileSystem, which must outlive them.
 */
#include "testing/fault_file_system.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace hesto::testing {
namespace {

std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  // The parent of a bare name like "a.txt" is empty, which names no folder on disk; "." does, so
  // same_folder can compare it.
  return folder.empty() ? std::filesystem::path(".") : folder;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  // Compares the folders on disk rather than their spelling. With an error, such as a missing
  // folder, the answer is false and nothing is thrown.
  return std::filesystem::equivalent(a, b, ec);
}

// A real file whose steps are checked by the owner first. The path is read from the shared Tracked
// record at each call, so after a rename the steps carry the new name.
class FaultWritableFile final : public WritableFile {
 public:
  FaultWritableFile(FaultFileSystem& fs, std::unique_ptr<WritableFile> real,
                    std::shared_ptr<FaultFileSystem::Tracked> tracked)
      : fs_(fs), real_(std::move(real)), tracked_(std::move(tracked)) {}

  IoStatus append(std::string_view bytes) override {
    // A refused append writes nothing at all: the real file is not called, so there is no partly
    // written block.
    if (IoStatus may = fs_.take_step(FsOp::Append, tracked_->path); !may) return may;
    return real_->append(bytes);
  }
  // Counted as a write step like append; bytes past the last sync are lost
  // by a power cut all the same.
  IoStatus write_at(std::uint64_t offset, std::string_view bytes) override {
    if (IoStatus may = fs_.take_step(FsOp::Append, tracked_->path); !may) return may;
    return real_->write_at(offset, bytes);
  }
  IoStatus sync() override {
    if (IoStatus may = fs_.take_step(FsOp::Sync, tracked_->path); !may) return may;
    IoStatus synced = real_->sync();
    // Only a sync that succeeded moves the durable size. With 100 bytes synced and 40 more
    // appended, a failed sync leaves 100, and that is what a power cut keeps.
    if (synced) {
      auto size = real_->size();
      if (size) tracked_->synced_size = *size;
    }
    return synced;
  }
  IoStatus close() override {
    // A second close succeeds and is not counted as a step. closed_ is set only after the fault
    // check, so a close refused by plan can be tried again and still reaches the real file.
    if (closed_) return {};
    if (IoStatus may = fs_.take_step(FsOp::Close, tracked_->path); !may) return may;
    closed_ = true;
    return real_->close();
  }
  IoResult<std::uint64_t> size() const override { return real_->size(); }
  IoStatus truncate(std::uint64_t size) override {
    if (IoStatus may = fs_.take_step(FsOp::Truncate, tracked_->path); !may) return may;
    IoStatus cut = real_->truncate(size);
    // The durable size can shrink here but not grow. With 100 bytes synced out of 140, a cut to
    // 120 leaves 100 durable, while a cut to 60 leaves 60.
    if (cut) tracked_->synced_size = std::min(tracked_->synced_size, size);
    return cut;
  }
  IoStatus lock() override {
    // Locking is not a step: it has no number, and only a failure planned for this path stops it.
    if (std::optional<int> planned = fs_.lock_failure(tracked_->path)) return IoError{*planned};
    return real_->lock();
  }
  IoResult<FileIdentity> identity() const override { return real_->identity(); }

 private:
  FaultFileSystem& fs_;
  std::unique_ptr<WritableFile> real_;
  std::shared_ptr<FaultFileSystem::Tracked> tracked_;
  bool closed_ = false;
};

}  // namespace

// The calls of one move in a held folder: the real folder's, each numbered,
// shown to before_move_call, and failed or refused as the owner says.
class FaultMoveCalls final : public FolderCalls {
 public:
  FaultMoveCalls(FaultFileSystem& fs, OpenFolder& real) : fs_(fs), real_(real) {}

  IoResult<FileStatus> entry_status(const std::string& name) override {
    // The 0 is filled in by next(), which gives the call its number.
    if (IoStatus may = next({0, FaultFileSystem::MoveCall::Look, RenameMode::Plain, name, ""}); !may) {
      return may.error();
    }
    return real_.entry_status(name);
  }
  IoStatus rename_entry(const std::string& from, const std::string& to, RenameMode mode) override {
    if (IoStatus may = next({0, FaultFileSystem::MoveCall::Rename, mode, from, to}); !may) return may;
    return real_.rename_entry(from, to, mode);
  }
  IoStatus remove_file(const std::string& name) override {
    if (IoStatus may = next({0, FaultFileSystem::MoveCall::Remove, RenameMode::Plain, name, ""}); !may) return may;
    return real_.remove_file(name);
  }

 private:
  // The hook runs before the faults are looked up, so it can change the folder, or plan a fault
  // for the very call it is shown. The refusal of rename flags comes last and spares plain
  // renames, so a fallback to a plain rename can still go through.
  IoStatus next(FaultFileSystem::MoveCall call) {
    call.number = ++count_;
    if (fs_.before_move_call) fs_.before_move_call(call);
    if (auto fault = fs_.move_call_faults_.find(call.number); fault != fs_.move_call_faults_.end()) {
      return IoError{fault->second};
    }
    if (call.kind == FaultFileSystem::MoveCall::Rename && call.mode != RenameMode::Plain && fs_.refuse_rename_flags) {
      return IoError{fs_.rename_flags_error};
    }
    return {};
  }

  FaultFileSystem& fs_;
  OpenFolder& real_;
  // Starts anew for each move, as replace_file makes its own FaultMoveCalls. A fault planned for
  // call 2 therefore strikes the second call of a move, and it is not used up by doing so.
  int count_ = 0;
};

// A real folder held open, its steps counted and tracked by the owner.
class FaultOpenFolder final : public OpenFolder {
 public:
  FaultOpenFolder(FaultFileSystem& fs, std::unique_ptr<OpenFolder> real, std::filesystem::path given,
                  std::filesystem::path mapped)
      : fs_(fs), real_(std::move(real)), given_(std::move(given)), mapped_(std::move(mapped)) {}

  // Callers get back the name they used, even when the folder really lies elsewhere through a
  // twin.
  const std::filesystem::path& path() const override { return given_; }

  IoResult<std::vector<FileIdentity>> lineage() override {
    // Inside a twin the lineage is the one a mount gives.
    if (given_ != mapped_) return fs_.folder_lineage(given_);
    return real_->lineage();
  }

  IoResult<FileStatus> entry_status(const std::string& name) override {
    // A twin's second path in this folder is the folder it stands for.
    std::filesystem::path twin;
    // The twin is looked for by the given path, because the mapped one no longer contains the
    // mount point. Planned faults below are keyed by the mapped path.
    if (fs_.twin_above(given_ / name, twin) != nullptr) return fs_.entry_status(given_ / name);
    if (auto fault = fs_.entry_status_faults_.find(mapped_ / name); fault != fs_.entry_status_faults_.end()) {
      return IoError{fault->second};
    }
    return real_->entry_status(name);
  }

  IoResult<std::unique_ptr<WritableFile>> create_new(const std::string& name) override {
    const std::filesystem::path path = mapped_ / name;
    if (IoStatus may = fs_.take_step(FsOp::CreateNew, path); !may) return may.error();
    auto real = real_->create_new(name);
    if (!real) return real.error();
    // A new file starts with no durable bytes and an entry that is not durable. Sync raises the
    // first, a flush of the folder settles the second, and a power cut needs both to spare the
    // file whole.
    auto tracked = std::make_shared<FaultFileSystem::Tracked>(FaultFileSystem::Tracked{path, 0, false});
    fs_.tracked_.push_back(tracked);
    return std::unique_ptr<WritableFile>(new FaultWritableFile(fs_, std::move(real).value(), std::move(tracked)));
  }

  IoStatus replace_file(const std::string& from_name, const std::string& to_name) override {
    const std::filesystem::path from = mapped_ / from_name;
    const std::filesystem::path to = mapped_ / to_name;
    if (IoStatus may = fs_.take_step(FsOp::Rename, from); !may) return may;
    std::optional<std::string> replaced;
    // The old content of the target must be read before the move, since afterwards it is gone and
    // a power cut could not bring it back. Only a regular file is read.
    if (auto there = real_->entry_status(to_name); there && there->kind == FileKind::Regular) {
      if (auto old = fs_.real_.read_file(to)) replaced = std::move(old).value();
    }
    // The whole move is one Rename step for take_step, however many calls it makes. Those inner
    // calls are numbered separately by FaultMoveCalls.
    FaultMoveCalls calls(fs_, *real_);
    IoStatus moved = replace_file_through(calls, from_name, to_name);
    if (!moved) return moved;
    fs_.pending_renames_.push_back({from, to, std::move(replaced)});
    // The replaced file is forgotten before the moved one takes over its name. The other way
    // round, both records would carry the target path and the moved file would lose its tracking
    // as well.
    fs_.forget_file(to);
    for (auto& t : fs_.tracked_) {
      if (t->path == from) t->path = to;
    }
    return moved;
  }

  // One rename on its own, a Rename step (a move is replace_file).
  IoStatus rename_entry(const std::string& from_name, const std::string& to_name, RenameMode mode) override {
    if (IoStatus may = fs_.take_step(FsOp::Rename, mapped_ / from_name); !may) return may;
    if (mode != RenameMode::Plain && fs_.refuse_rename_flags) return IoError{fs_.rename_flags_error};
    return real_->rename_entry(from_name, to_name, mode);
  }

  IoStatus remove_file(const std::string& name) override {
    const std::filesystem::path path = mapped_ / name;
    if (IoStatus may = fs_.take_step(FsOp::RemoveFile, path); !may) return may;
    IoStatus removed = real_->remove_file(name);
    if (removed) fs_.forget_file(path);
    return removed;
  }

  IoStatus flush() override {
    if (IoStatus may = fs_.take_step(FsOp::FlushFolder, mapped_); !may) return may;
    IoStatus flushed = real_->flush();
    if (!flushed) return flushed;
    // Reached only after a real flush that succeeded; a refused or failed one leaves new entries
    // and renames open to loss.
    fs_.folder_flushed(mapped_);
    return flushed;
  }

  IoStatus create_folder(const std::string& name, std::uint32_t mode) override {
    if (IoStatus may = fs_.take_step(FsOp::CreateFolder, mapped_ / name); !may) return may;
    return real_->create_folder(name, mode);
  }

  IoResult<std::unique_ptr<OpenFolder>> open_folder(const std::string& name) override {
    const std::filesystem::path given = given_ / name;
    // A twin's second path in this folder, and a folder told to refuse, as
    // the owner opens them by path.
    std::filesystem::path twin;
    // Both lookups use the given path. The owner applies the twin mapping and the planned refusal
    // itself, so the folder it returns is wrapped just as one opened by path.
    if (fs_.twin_above(given, twin) != nullptr || fs_.open_folder_faults_.contains(given)) {
      return fs_.open_folder(given);
    }
    IoResult<std::unique_ptr<OpenFolder>> real = real_->open_folder(name);
    if (!real) return real.error();
    // The child's two paths grow by the same name, so the given and the mapped path stay in step
    // however deep a caller goes.
    return std::unique_ptr<OpenFolder>(new FaultOpenFolder(fs_, std::move(real).value(), given, mapped_ / name));
  }

  IoStatus remove_folder(const std::string& name) override {
    if (IoStatus may = fs_.take_step(FsOp::RemoveFolder, mapped_ / name); !may) return may;
    return real_->remove_folder(name);
  }

  IoResult<FolderListing> read() override {
    const std::filesystem::path& path = mapped_;
    if (auto refused = fs_.listing_refusals_.find(path); refused != fs_.listing_refusals_.end()) {
      return IoError{refused->second};
    }
    IoResult<FolderListing> listing = real_->read();
    auto cut = fs_.listing_cuts_.find(path);
    if (!listing || cut == fs_.listing_cuts_.end()) return listing;
    // A cut listing still succeeds: it keeps the first entries and tells of the rest through
    // `unread`. With five entries and keep 2, the caller gets two entries and the error.
    if (listing->entries.size() > cut->second.keep) listing->entries.resize(cut->second.keep);
    listing->unread = IoError{cut->second.error};
    return listing;
  }

  IoStatus remove_unlocked_file(const std::string& name) override {
    const std::filesystem::path path = mapped_ / name;
    if (IoStatus may = fs_.take_step(FsOp::RemoveUnlockedFile, path); !may) return may;
    IoStatus removed = real_->remove_unlocked_file(name);
    if (removed) fs_.forget_file(path);
    return removed;
  }

  // Passed straight on: fail_lock plans failures for files opened for writing, not for folders.
  IoStatus lock(std::chrono::milliseconds wait) override { return real_->lock(wait); }

  IoResult<bool> entry_locked(const std::string& name) override { return real_->entry_locked(name); }

 private:
  FaultFileSystem& fs_;
  std::unique_ptr<OpenFolder> real_;
  std::filesystem::path given_;   // as the caller named it
  std::filesystem::path mapped_;  // through the twins
};

void FaultFileSystem::fail_move_call(int number, int error) { move_call_faults_[number] = error; }

void FaultFileSystem::fail_open_folder(const std::filesystem::path& folder, int error) {
  open_folder_faults_[folder] = error;
}

IoResult<std::unique_ptr<OpenFolder>> FaultFileSystem::open_folder(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  // Looked up by the path as given, not as mapped, so a test can shut one path to a twin while the
  // folder still opens by its other path.
  if (auto fault = open_folder_faults_.find(path_given); fault != open_folder_faults_.end()) {
    return IoError{fault->second};
  }
  IoResult<std::unique_ptr<OpenFolder>> real = real_.open_folder(path);
  if (!real) return real.error();
  return std::unique_ptr<OpenFolder>(new FaultOpenFolder(*this, std::move(real).value(), path_given, path));
}

const char* fs_op_name(FsOp op) {
  // There is no default case, so a compiler can warn when a new FsOp lacks its name here. The "?"
  // answers a value outside the enumeration.
  switch (op) {
    case FsOp::CreateNew: return "create_new";
    case FsOp::OpenAppend: return "open_append";
    case FsOp::Append: return "append";
    case FsOp::Sync: return "sync";
    case FsOp::Close: return "close";
    case FsOp::Rename: return "rename";
    case FsOp::RemoveFile: return "remove_file";
    case FsOp::CreateFolders: return "create_folders";
    case FsOp::FlushFolder: return "flush_folder";
    case FsOp::RemoveTree: return "remove_tree";
    case FsOp::CreateFolder: return "create_folder";
    case FsOp::SyncFile: return "sync_file";
    case FsOp::Truncate: return "truncate";
    case FsOp::SetMode: return "set_mode";
    case FsOp::RemoveUnlockedFile: return "remove_unlocked_file";
    case FsOp::RemoveFolder: return "remove_folder";
    case FsOp::Exchange: return "exchange";
  }
  return "?";
}

// Steps are numbered from 1 over all kinds of operation, and refused ones count too.
void FaultFileSystem::fail_at(int step, int error) { fail_steps_[step] = error; }

// `nth` counts the coming steps of this kind: 1 strikes the next one, 2 lets one pass first. A
// plan that has struck is spent.
void FaultFileSystem::fail_op(FsOp op, int error, int nth) { op_faults_.push_back({op, error, nth}); }

void FaultFileSystem::stop_at(int step) { stop_step_ = step; }

// Records the step before deciding, so a refused step also appears in steps_ and uses up its
// number. The order of the checks sets which error wins: a stop, then a fault for this number,
// then a read-only folder, then a fault for the kind of operation. `writes` matters to the
// read-only check alone.
IoStatus FaultFileSystem::take_step(FsOp op, const std::filesystem::path& path, bool writes) {
  steps_.push_back({op, path});
  const int step = static_cast<int>(steps_.size());
  // After stop_at(3), steps 1 and 2 run and everything from step 3 on fails with EIO, as if the
  // program had been cut off there. The hook is not called any more. A stop step of 0 means none
  // is planned.
  if (stop_step_ > 0 && step >= stop_step_) stopped_ = true;
  if (stopped_) return IoError{EIO};
  if (before_step) before_step(steps_.back());
  if (auto it = fail_steps_.find(step); it != fail_steps_.end()) return IoError{it->second};
  if (auto refused = read_only_at(path); refused && writes) return *refused;
  for (OpFault& fault : op_faults_) {
    // A plan that strikes ends the loop, so plans behind it do not count this step. With nth 1 and
    // nth 2 planned in that order for one operation, the first step fails, the second passes and
    // the third fails.
    if (fault.op == op && fault.remaining > 0 && --fault.remaining == 0) return IoError{fault.error};
  }
  return {};
}

// The checks compare with mapped paths, so the folder has to be named by its real path rather than
// by a twin's second path.
void FaultFileSystem::disconnect(const std::filesystem::path& folder, int error) { disconnected_[folder] = error; }

void FaultFileSystem::connect(const std::filesystem::path& folder) { disconnected_.erase(folder); }

std::optional<IoError> FaultFileSystem::disconnected_at(const std::filesystem::path& path) const {
  for (const auto& [folder, error] : disconnected_) {
    // Compares whole components, not letters: the folder "/a/b" covers "/a/b" and "/a/b/c" but not
    // "/a/bc". Reaching the end of the folder's own components means the path lies in it.
    auto [end, at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    if (end == folder.end()) return IoError{error};
  }
  return std::nullopt;
}

IoResult<std::unique_ptr<WritableFile>> FaultFileSystem::create_new(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  // Checked before take_step, so a call to a disk that is gone leaves no step and does not shift
  // the numbers of later ones.
  if (auto gone = disconnected_at(path)) return *gone;
  if (IoStatus may = take_step(FsOp::CreateNew, path); !may) return may.error();
  auto real = real_.create_new(path);
  if (!real) return real.error();
  auto tracked = std::make_shared<Tracked>(Tracked{path, 0, false});
  tracked_.push_back(tracked);
  return std::unique_ptr<WritableFile>(
      new FaultWritableFile(*this, std::move(real).value(), std::move(tracked)));
}

IoResult<std::unique_ptr<WritableFile>> FaultFileSystem::open_append(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (auto gone = disconnected_at(path)) return *gone;
  if (IoStatus may = take_step(FsOp::OpenAppend, path); !may) return may.error();
  // Must be asked before the open, because a successful open leaves the file there in any case.
  // The entry of a file that was there already counts as durable, and the bytes it holds count as
  // synced.
  const bool existed = static_cast<bool>(real_.status(path));
  auto real = real_.open_append(path);
  if (!real) return real.error();
  auto size = (*real)->size();
  auto tracked = std::make_shared<Tracked>(Tracked{path, size ? *size : 0, existed});
  tracked_.push_back(tracked);
  return std::unique_ptr<WritableFile>(
      new FaultWritableFile(*this, std::move(real).value(), std::move(tracked)));
}

IoResult<std::string> FaultFileSystem::read_file(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (auto gone = disconnected_at(path)) return *gone;
  return real_.read_file(path);
}

void FaultFileSystem::own_device(const std::filesystem::path& folder) { own_devices_.push_back(folder); }

IoResult<FileStatus> FaultFileSystem::status(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (auto gone = disconnected_at(path)) return *gone;
  IoResult<FileStatus> found = real_.status(path);
  if (!found) return found;
  for (const std::filesystem::path& folder : own_devices_) {
    // Relative to "/a", the path "/a/x" is "x" and "/a" itself is ".", both inside; "/b" gives
    // "../b" and stays as it is. Inverting the device number makes the folder look like another
    // disk, with the same answer each time.
    const std::filesystem::path inside = path.lexically_normal().lexically_relative(folder.lexically_normal());
    if (!inside.empty() && *inside.begin() != "..") found->identity.device = ~found->identity.device;
  }
  return found;
}

void FaultFileSystem::fail_lock(const std::filesystem::path& path, int error) { lock_faults_[path] = error; }

std::optional<int> FaultFileSystem::lock_failure(const std::filesystem::path& path) const {
  auto planned = lock_faults_.find(path);
  if (planned == lock_faults_.end()) return std::nullopt;
  return planned->second;
}

void FaultFileSystem::fail_entry_status(const std::filesystem::path& path, int error) {
  entry_status_faults_[path] = error;
}

void FaultFileSystem::cut_folder_listing(const std::filesystem::path& folder, std::size_t keep, int error) {
  listing_cuts_[folder] = ListingCut{keep, error};
}

IoResult<FileStatus> FaultFileSystem::entry_status(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  // A planned fault wins over a disk that is gone, so its own error is the one reported.
  if (auto fault = entry_status_faults_.find(path); fault != entry_status_faults_.end()) return IoError{fault->second};
  if (auto gone = disconnected_at(path)) return *gone;
  return real_.entry_status(path);
}

// Blanks the path and keeps the record, which an open handle may still share. An empty path tells
// lose_unsynced_data to leave the file alone.
void FaultFileSystem::forget_file(const std::filesystem::path& path) {
  for (auto& t : tracked_) {
    if (t->path == path) t->path.clear();
  }
}

IoStatus FaultFileSystem::rename(const std::filesystem::path& from_given, const std::filesystem::path& to_given) {
  const std::filesystem::path from = through_twins(from_given);
  const std::filesystem::path to = through_twins(to_given);
  if (auto gone = disconnected_at(from)) return *gone;
  if (auto gone = disconnected_at(to)) return *gone;
  if (IoStatus may = take_step(FsOp::Rename, from); !may) return may;
  // take_step looked only at the source, so the target's folder needs its own check here. The step
  // is counted by then, even when this refuses it.
  if (auto refused = read_only_at(to)) return *refused;
  std::optional<std::string> replaced;
  // Read before the rename destroys it, so that a power cut can put the old target back.
  if (auto old = real_.read_file(to)) replaced = std::move(old).value();
  IoStatus renamed = real_.rename(from, to);
  if (!renamed) return renamed;
  // Stays open to undoing until folder_flushed settles it.
  pending_renames_.push_back({from, to, std::move(replaced)});
  forget_file(to);  // replaced: gone
  for (auto& t : tracked_) {
    if (t->path == from) t->path = to;
  }
  return renamed;
}

IoStatus FaultFileSystem::exchange(const std::filesystem::path& first_given, const std::filesystem::path& second_given) {
  const std::filesystem::path first = through_twins(first_given);
  const std::filesystem::path second = through_twins(second_given);
  if (IoStatus may = take_step(FsOp::Exchange, first); !may) return may;
  if (refuse_rename_flags) return IoError{rename_flags_error};
  if (auto refused = read_only_at(second)) return *refused;
  IoStatus exchanged = real_.exchange(first, second);
  if (!exchanged) return exchanged;
  // An exchange counts as lasting at once: with both records blanked, a later power cut neither
  // shortens nor removes either file.
  forget_file(first);
  forget_file(second);
  return exchanged;
}

IoStatus FaultFileSystem::remove_file(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (IoStatus may = take_step(FsOp::RemoveFile, path); !may) return may;
  IoStatus removed = real_.remove_file(path);
  if (removed) forget_file(path);
  return removed;
}

IoStatus FaultFileSystem::remove_unlocked_file(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (IoStatus may = take_step(FsOp::RemoveUnlockedFile, path); !may) return may;
  IoStatus removed = real_.remove_unlocked_file(path);
  if (removed) forget_file(path);
  return removed;
}

IoStatus FaultFileSystem::remove_folder(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (IoStatus may = take_step(FsOp::RemoveFolder, path); !may) return may;
  return real_.remove_folder(path);
}

IoStatus FaultFileSystem::create_folders(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (auto gone = disconnected_at(path)) return *gone;
  // A folder that is there already is no write: the system answers that it
  // exists before it asks whether the disk takes writes.
  const IoResult<FileStatus> there = real_.status(path);
  const bool present = there.ok() && there->kind == FileKind::Folder;
  // A folder that is present is still counted as a step and can still fail by plan; only the
  // read-only refusal is waived.
  if (IoStatus may = take_step(FsOp::CreateFolders, path, /*writes=*/!present); !may) return may;
  return real_.create_folders(path);
}

IoStatus FaultFileSystem::flush_folder(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (IoStatus may = take_step(FsOp::FlushFolder, path); !may) return may;
  IoStatus flushed = real_.flush_folder(path);
  if (!flushed) return flushed;
  folder_flushed(path);
  return flushed;
}

// Makes durable what a flush of this folder covers: the entries of tracked files that lie in it,
// and its side of each waiting rename. Files whose path was blanked are passed over.
void FaultFileSystem::folder_flushed(const std::filesystem::path& path) {
  for (auto& t : tracked_) {
    if (!t->path.empty() && same_folder(folder_of(t->path), path)) t->entry_durable = true;
  }
  for (PendingRename& r : pending_renames_) {
    if (same_folder(folder_of(r.to), path)) r.to_flushed = true;
    if (same_folder(folder_of(r.from), path)) r.from_flushed = true;
  }
  // A rename is settled once the target's folder is flushed. With renames_need_both_folders set, a
  // move from "a/x" to "b/x" also waits for a flush of "a"; a rename within one folder needs just
  // the one flush.
  std::erase_if(pending_renames_, [&](const PendingRename& r) {
    if (!r.to_flushed) return false;
    return !renames_need_both_folders || r.from_flushed || same_folder(folder_of(r.from), folder_of(r.to));
  });
}

IoResult<std::uint64_t> FaultFileSystem::free_space(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  // Noted before any answer is chosen, so a test can see which folder was asked about. An answer
  // for exactly this path comes first, then the general one, then the real disk's.
  free_space_asked = path;
  if (auto own = free_space_of.find(path); own != free_space_of.end()) return own->second;
  if (free_space_answer) return *free_space_answer;
  return real_.free_space(path);
}

void FaultFileSystem::refuse_folder_listing(const std::filesystem::path& folder, int error) {
  listing_refusals_[folder] = error;
}

IoResult<std::vector<FolderEntry>> FaultFileSystem::list_folder(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (auto gone = disconnected_at(path)) return *gone;
  if (auto refused = listing_refusals_.find(path); refused != listing_refusals_.end()) return IoError{refused->second};
  // A plain list cannot say that it is incomplete, so a cut listing is an error here, while
  // read_folder hands out the entries it kept.
  if (auto cut = listing_cuts_.find(path); cut != listing_cuts_.end()) return IoError{cut->second.error};
  return real_.list_folder(path);
}

IoResult<FolderListing> FaultFileSystem::read_folder(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (auto gone = disconnected_at(path)) return *gone;
  if (auto refused = listing_refusals_.find(path); refused != listing_refusals_.end()) return IoError{refused->second};
  IoResult<FolderListing> listing = real_.read_folder(path);
  auto cut = listing_cuts_.find(path);
  if (!listing || cut == listing_cuts_.end()) return listing;
  if (listing->entries.size() > cut->second.keep) listing->entries.resize(cut->second.keep);
  listing->unread = IoError{cut->second.error};
  return listing;
}

namespace {

// A file opened for reading whose reads fail from a chosen offset on.
class FailingReadableFile final : public ReadableFile {
 public:
  FailingReadableFile(std::unique_ptr<ReadableFile> real, std::uint64_t offset, int error)
      : real_(std::move(real)), offset_(offset), error_(error) {}

  IoResult<std::string> read_at(std::uint64_t offset, std::size_t length) override {
    // Fails a read that would reach any byte from offset_ on, judged by the length asked for. With
    // offset 100, ten bytes at 90 are read and eleven fail as a whole; a 65536-byte read at 0
    // fails too, however short the file is.
    if (offset + length > offset_) return IoError{error_};
    return real_->read_at(offset, length);
  }

  IoResult<std::size_t> read_into(std::uint64_t offset, char* buffer, std::size_t length) override {
    if (offset + length > offset_) return IoError{error_};
    return real_->read_into(offset, buffer, length);
  }

  IoResult<std::uint64_t> size() const override { return real_->size(); }

 private:
  std::unique_ptr<ReadableFile> real_;
  std::uint64_t offset_;
  int error_;
};

}  // namespace

std::optional<IoError> FaultFileSystem::read_only_at(const std::filesystem::path& path) const {
  // The folders in read_only_ were mapped when they were added, so the path has to be mapped as
  // well before its components are compared.
  const std::filesystem::path real = through_twins(path);
  for (const auto& [folder, error] : read_only_) {
    auto [end, at] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
    if (end == folder.end()) return IoError{error};
  }
  return std::nullopt;
}

void FaultFileSystem::make_read_only(const std::filesystem::path& folder, int error) {
  // Stored under the mapped path, so either name of a twin marks the same folder. make_writable
  // maps in the same way, or it would not find the entry.
  read_only_[through_twins(folder)] = error;
}

void FaultFileSystem::make_writable(const std::filesystem::path& folder) { read_only_.erase(through_twins(folder)); }

void FaultFileSystem::fail_open_read(const std::filesystem::path& path, int error) {
  open_read_faults_[through_twins(path)] = error;
}

void FaultFileSystem::fail_read(const std::filesystem::path& path, std::uint64_t offset, int error) {
  // The file still opens; its reads fail from this offset on. fail_open_read refuses the opening
  // itself.
  read_faults_[through_twins(path)] = ReadFault{offset, error};
}

void FaultFileSystem::clear_read_faults() {
  open_read_faults_.clear();
  read_faults_.clear();
}

IoResult<std::unique_ptr<ReadableFile>> FaultFileSystem::open_read(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (auto gone = disconnected_at(path)) return *gone;
  if (auto refused = open_read_faults_.find(path); refused != open_read_faults_.end()) {
    return IoError{refused->second};
  }
  auto opened = real_.open_read(path);
  if (!opened) return opened.error();
  // Faults are looked up once, at the opening. A fault planned or cleared later does not change a
  // file that is already open.
  if (auto fault = read_faults_.find(path); fault != read_faults_.end()) {
    return std::unique_ptr<ReadableFile>(
        new FailingReadableFile(std::move(opened).value(), fault->second.offset, fault->second.error));
  }
  return opened;
}

namespace {

// The components of a path, without the empty one of a trailing "/".
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path.lexically_normal()) {
    // Iterating "a/b/" yields "a", "b" and an empty part; without this test it would not equal
    // "a/b".
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// Whether `inner` lies strictly beneath `outer`.
bool lies_beneath(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const auto in = components(inner), out = components(outer);
  // The size test makes it strict: "/a/b" lies beneath "/a", but "/a" does not lie beneath itself.
  // It also keeps std::equal from reading past the end of `in`.
  return in.size() > out.size() && std::equal(out.begin(), out.end(), in.begin());
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

}  // namespace

// Removes a tree the way it would go if the twins were real mounts, which the disk below knows
// nothing of. A tree without a mount point goes in one real call; otherwise it is walked entry by
// entry. `enter` says whether the removal goes into a mount, emptying the folder behind it, or
// stops there with EXDEV.
IoStatus FaultFileSystem::remove_around_twins(const std::filesystem::path& path, bool enter) {
  const std::filesystem::path here = path.lexically_normal();
  bool holds_twin = false;
  for (const auto& [second, folder] : twins_) {
    if (same_path(second, here)) {
      if (!enter) return IoError{EXDEV};
      // A removal that goes into the mount empties the folder mounted there;
      // the mount point itself cannot be removed.
      if (auto listed = real_.list_folder(folder)) {
        for (const FolderEntry& entry : *listed) (void)real_.remove_tree(folder / entry.name);
      }
      return IoError{EBUSY};
    }
    holds_twin = holds_twin || lies_beneath(second, here);
  }
  if (!holds_twin) return real_.remove_tree(here);
  auto listed = real_.list_folder(here);
  if (!listed) return listed.error();
  IoStatus outcome;
  for (const FolderEntry& entry : *listed) {
    IoStatus removed = remove_around_twins(here / entry.name, enter);
    // Only the first failure is kept, and the loop goes on, so the entries beside a mount are
    // removed all the same.
    if (!removed && outcome) outcome = removed;
  }
  // Something beneath is still there, so this folder must stay; the real removal below would take
  // the mount point with it.
  if (!outcome) return outcome;
  return real_.remove_tree(here);
}

void FaultFileSystem::forget_removed(const std::filesystem::path& path) {
  const std::string prefix = path.native() + "/";
  for (auto& t : tracked_) {
    // A removal may have stopped halfway, so a record is blanked only when its file is really gone
    // from the disk. The "/" in the prefix keeps "a/bc" from counting as part of "a/b".
    if ((t->path == path || t->path.native().rfind(prefix, 0) == 0) && !real_.entry_status(t->path)) t->path.clear();
  }
}

bool FaultFileSystem::is_twin_mount_point(const std::filesystem::path& path) const {
  return std::any_of(twins_.begin(), twins_.end(), [&](const auto& twin) { return same_path(twin.first, path); });
}

IoStatus FaultFileSystem::remove_tree(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (IoStatus may = take_step(FsOp::RemoveTree, path); !may) return may;
  // True for a path outside the twins, which may hold a mount point further down, and for a mount
  // point itself. A path inside a mount was mapped to another place and is removed there directly.
  const bool around = path == path_given || is_twin_mount_point(path_given);
  IoStatus removed = around ? remove_around_twins(path_given, true) : real_.remove_tree(path);
  forget_removed(path);
  return removed;
}

IoStatus FaultFileSystem::remove_tree_one_file_system(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (IoStatus may = take_step(FsOp::RemoveTree, path); !may) return may;
  const bool around = path == path_given || is_twin_mount_point(path_given);
  // With `enter` false a mount point answers EXDEV and the folder behind it keeps its content.
  IoStatus removed = around ? remove_around_twins(path_given, false) : real_.remove_tree_one_file_system(path);
  forget_removed(path);
  return removed;
}

IoResult<bool> FaultFileSystem::mount_point(const std::filesystem::path& path) {
  // Asked before mapping, because the mapped path names the real folder, which need not be a mount
  // point at all.
  if (is_twin_mount_point(path)) return true;
  return real_.mount_point(through_twins(path));
}

IoStatus FaultFileSystem::create_folder(const std::filesystem::path& path_given, std::uint32_t mode) {
  const std::filesystem::path path = through_twins(path_given);
  if (IoStatus may = take_step(FsOp::CreateFolder, path); !may) return may;
  return real_.create_folder(path, mode);
}

IoStatus FaultFileSystem::sync_file(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (IoStatus may = take_step(FsOp::SyncFile, path); !may) return may;
  IoStatus synced = real_.sync_file(path);
  if (synced) {
    for (auto& t : tracked_) {
      // Several handles may have written this file, so each record of the path takes the size on
      // disk. The entry itself becomes durable only with a flush of its folder.
      if (t->path == path) {
        if (auto status = real_.status(path)) t->synced_size = status->size;
      }
    }
  }
  return synced;
}

// Gives the folders from `path` upwards as a mount would show them. With "/data/x" mounted at
// "/m", the real lineage of "/m/s" is s, x, data and the root. It is cut after x, and the lineage
// of the folder above "/m" is added: s, x, root. Calling itself for that part also handles a mount
// inside a mount.
IoResult<std::vector<FileIdentity>> FaultFileSystem::folder_lineage(const std::filesystem::path& path) {
  std::filesystem::path mapped;
  const auto* twin = twin_above(path, mapped);
  if (twin == nullptr) return real_.folder_lineage(path);
  IoResult<std::vector<FileIdentity>> lineage = real_.folder_lineage(mapped);
  if (!lineage) return lineage;
  IoResult<FileStatus> top = real_.status(twin->second);
  if (!top) return top.error();
  // Going up inside a mount ends at its top; ".." of the top is the folder
  // above the mount point. (A link inside that led out never meets the top.)
  auto at = std::find(lineage->begin(), lineage->end(), top->identity);
  if (at == lineage->end()) return lineage;
  lineage->erase(at + 1, lineage->end());
  IoResult<std::vector<FileIdentity>> above = folder_lineage(twin->first.parent_path());
  if (!above) return above;
  lineage->insert(lineage->end(), above->begin(), above->end());
  return lineage;
}

IoResult<std::uint64_t> FaultFileSystem::file_system_type(const std::filesystem::path& path) {
  return real_.file_system_type(through_twins(path));
}

IoResult<std::filesystem::path> FaultFileSystem::resolved_path(const std::filesystem::path& path) {
  return real_.resolved_path(through_twins(path));
}

IoResult<std::filesystem::path> FaultFileSystem::link_target(const std::filesystem::path& path) {
  return real_.link_target(through_twins(path));
}

void FaultFileSystem::shut_folder(const std::filesystem::path& folder, int error) {
  // The folder can then be neither listed nor entered. An `error` of 0 lets enterable() answer a
  // plain false; any other value makes the question itself fail with it.
  listing_refusals_[folder] = EACCES;
  shut_folders_[folder] = error;
}

IoResult<bool> FaultFileSystem::enterable(const std::filesystem::path& path_given) {
  const std::filesystem::path path = through_twins(path_given);
  if (auto shut = shut_folders_.find(path); shut != shut_folders_.end()) {
    if (shut->second != 0) return IoError{shut->second};
    return false;
  }
  return real_.enterable(path);
}

void FaultFileSystem::mount_twin(const std::filesystem::path& second, const std::filesystem::path& folder) {
  std::filesystem::path at = second.lexically_normal();
  if (!at.has_filename()) at = at.parent_path();  // "a/b/" is "a/b"
  twins_.emplace_back(std::move(at), folder);
}

// Finds the first twin whose second path is `path` or lies above it, and writes the real place to
// `mapped`. With "/data" mounted at "/m", "/m/a/b" becomes "/data/a/b". Without a match the answer
// is null and `mapped` is untouched. The pointer leads into twins_, so it is good only until
// mount_twin adds another.
const std::pair<std::filesystem::path, std::filesystem::path>* FaultFileSystem::twin_above(
    const std::filesystem::path& path, std::filesystem::path& mapped) const {
  for (const auto& twin : twins_) {
    auto at = path.begin();
    bool beneath = true;
    for (const auto& part : twin.first) {
      if (at == path.end() || *at != part) {
        beneath = false;
        break;
      }
      ++at;
    }
    if (!beneath) continue;
    mapped = twin.second;
    // What is left of the path after the mount point is carried over; for the mount point itself
    // nothing is left, and the folder stands alone.
    for (; at != path.end(); ++at) mapped /= *at;
    return &twin;
  }
  return nullptr;
}

std::filesystem::path FaultFileSystem::through_twins(const std::filesystem::path& path) const {
  std::filesystem::path mapped;
  // Maps once and does not look at the result again. A path outside the twins comes back
  // unchanged, so callers need not ask first.
  return twin_above(path, mapped) != nullptr ? mapped : path;
}

IoStatus FaultFileSystem::set_mode(const std::filesystem::path& path_given, std::uint32_t mode) {
  const std::filesystem::path path = through_twins(path_given);
  if (IoStatus may = take_step(FsOp::SetMode, path); !may) return may;
  return real_.set_mode(path, mode);
}

// Sets the real disk back to what a power cut would leave, in a fixed order: files are shortened
// to their durable size, unsettled renames are undone from the newest to the oldest, then files
// whose entry was not flushed are removed. Going backwards matters for chains: after a to b and b
// to c, c must return to b before b can return to a.
void FaultFileSystem::lose_unsynced_data() {
  // Unsynced bytes first, while every tracked file is where the model says.
  // A file written through several handles keeps the most any of them made
  // durable; a cut never lengthens a file.
  std::map<std::filesystem::path, std::uint64_t> durable_sizes;
  for (auto& t : tracked_) {
    if (t->path.empty()) continue;
    auto [it, fresh] = durable_sizes.emplace(t->path, t->synced_size);
    // If one handle synced 100 bytes and another 60 of the same file, 100 bytes are on the disk,
    // so the larger number counts.
    if (!fresh) it->second = std::max(it->second, t->synced_size);
  }
  for (const auto& [path, size] : durable_sizes) {
    auto status = real_.status(path);
    // Cuts only a file longer than its durable size; truncate would otherwise lengthen a shorter
    // one with zeros.
    if (status && status->size > size) (void)::truncate(path.c_str(), static_cast<off_t>(size));
  }
  // Renames whose folder was not flushed never happened.
  for (auto it = pending_renames_.rbegin(); it != pending_renames_.rend(); ++it) {
    (void)real_.rename(it->to, it->from);
    // The record follows its file back, so the last pass meets it under its old name. A new
    // "x.tmp" renamed to "x" without a flush becomes "x.tmp" again and is then removed.
    for (auto& t : tracked_) {
      if (t->path == it->to) t->path = it->from;
    }
    // The rename back left the target's name free, so the file that had been replaced is written
    // anew with the content saved before the move.
    if (it->replaced) {
      if (auto file = real_.create_new(it->to)) {
        (void)(*file)->append(*it->replaced);
        (void)(*file)->close();
      }
    }
  }
  // Creations whose folder was not flushed never happened.
  for (auto& t : tracked_) {
    // Comes last because the undone renames had to find their files first.
    if (!t->path.empty() && !t->entry_durable) (void)real_.remove_file(t->path);
  }
  // The next run starts without old records or these planned faults. Handles still open keep their
  // own Tracked, which no longer counts for a later cut.
  tracked_.clear();
  pending_renames_.clear();
  fail_steps_.clear();
  op_faults_.clear();
  entry_status_faults_.clear();
  disconnected_.clear();
  open_read_faults_.clear();
  read_faults_.clear();
  read_only_.clear();
  listing_cuts_.clear();
  listing_refusals_.clear();
  shut_folders_.clear();
  // The stop is lifted, but steps_ is kept, so step numbers go on from before the cut. A fault
  // planned for the next run has to count from there. The twins stay mounted too.
  stop_step_ = 0;
  stopped_ = false;
}

}  // namespace hesto::testing
