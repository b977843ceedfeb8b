// FaultFileSystem: a FileSystem for tests that fails a chosen call, or stops
// the "process" at a chosen step and then loses what a power cut would lose.
//
// It works on the real file system (point it at a temporary folder) and
// counts as one step every call that creates, writes, flushes, renames or
// removes something: create_new, open_append, append, sync, close, rename,
// remove_file, create_folders, flush_folder, remove_tree (either form), create_folder,
// sync_file, truncate, set_mode, remove_unlocked_file, remove_folder, exchange; and
// through a folder held open (open_folder): its create_new (CreateNew),
// replace_file and rename_entry (Rename), remove_file (RemoveFile), flush
// (FlushFolder), create_folder (CreateFolder), remove_folder (RemoveFolder)
// and remove_unlocked_file (RemoveUnlockedFile), each with the path of the
// entry (the folder's path for flush) as the folder was opened. Reads
// (read_file, status, list_folder, open_read and its reads, free_space,
// resolved_path, enterable, mount_point, open_folder, an open folder's lineage,
// entry_status and read) and locks are not steps. Steps are numbered
// from 1.
//
// The power-cut model, after stop_at(n) and lose_unsynced_data():
// - bytes appended but not made durable by sync() are lost (the file is cut
//   back to the largest size any of its handles saw at a sync);
// - a file created by this object is lost unless its folder was flushed
//   (flush_folder) after the creation;
// - a rename is undone, and the file it replaced comes back, unless the
//   destination's folder was flushed after the rename (and, with
//   `renames_need_both_folders`, the source's folder too when it differs:
//   a move between folders survives only once both entries are durable).
// - bytes of a tracked file made durable by sync_file count as synced.
// Removals (remove_tree too), cuts (truncate), folder creations and mode
// changes are taken as durable at once. Files this object did not create
// keep their content.
//
// Not thread-safe: one test thread drives it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/open_folder.h"

namespace hesto::testing {

class FaultOpenFolder;
class FaultMoveCalls;

enum class FsOp {
  CreateNew,
  OpenAppend,
  Append,
  Sync,
  Close,
  Rename,
  RemoveFile,
  CreateFolders,
  FlushFolder,
  RemoveTree,
  CreateFolder,
  SyncFile,
  Truncate,
  SetMode,
  RemoveUnlockedFile,
  RemoveFolder,
  Exchange,
};

// "create_new", "open_append", "append", "sync", "close", "rename",
// "remove_file", "create_folders", "flush_folder", "remove_tree",
// "create_folder", "sync_file", "truncate", "set_mode", "remove_unlocked_file",
// "remove_folder", "exchange".
const char* fs_op_name(FsOp op);

class FaultFileSystem final : public FileSystem {
 public:
  struct Step {
    FsOp op;
    std::filesystem::path path;  // for rename: the source
  };

  // The call at `step` fails with `error` (an errno value) and does nothing;
  // later calls run normally.
  void fail_at(int step, int error = EIO);
  // The `nth` call of `op` counted from now fails with `error` and does nothing.
  void fail_op(FsOp op, int error = EIO, int nth = 1);
  // The process stops at `step`: that call and every later one does nothing
  // and fails with EIO.
  void stop_at(int step);
  bool stopped() const { return stopped_; }

  // The power cut after a stop (see the model above). Afterwards the object
  // starts afresh: no stop, no planned failures, nothing tracked.
  void lose_unsynced_data();

  // Steps taken so far, in order.
  const std::vector<Step>& steps() const { return steps_; }

  // Runs before every step (after it is counted, before it acts), e.g. to
  // move a FakeClock while a rename "takes time".
  // A hook that throws stops the caller on the spot, as a crash would: no
  // later file or database step of it runs.
  std::function<void(const Step&)> before_step;

  // See the power-cut model above.
  bool renames_need_both_folders = false;

  // Reads that fail (not steps): entry_status of `path` fails with `error`.
  void fail_entry_status(const std::filesystem::path& path, int error);
  // A disk remounted read-only: every step on a path at or beneath `folder`
  // (a rename when either of its paths is) fails with `error` and does
  // nothing, until `make_writable`; as on the computer, create_folders of a
  // folder that is there already succeeds.
  void make_read_only(const std::filesystem::path& folder, int error = EROFS);
  void make_writable(const std::filesystem::path& folder);
  // open_read of `path` fails with `error` (EACCES for a file this user may
  // not read, EIO for one on a failing disk).
  void fail_open_read(const std::filesystem::path& path, int error);
  // A file opened for reading at `path` answers its reads normally until
  // `offset` and then fails each read that reaches it with `error`, as a
  // damaged sector does (EIO).
  void fail_read(const std::filesystem::path& path, std::uint64_t offset, int error = EIO);
  // Drops the failures of fail_open_read and fail_read.
  void clear_read_faults();
  // read_folder of `folder` answers its first `keep` entries and then the
  // failure `error` as unread; list_folder of it fails with `error`.
  void cut_folder_listing(const std::filesystem::path& folder, std::size_t keep, int error);
  // read_folder and list_folder of `folder` fail whole with `error`, as for
  // a folder that cannot be opened for listing (mode 0311).
  void refuse_folder_listing(const std::filesystem::path& folder, int error);
  // open_folder of `folder` fails with `error`.
  void fail_open_folder(const std::filesystem::path& folder, int error);
  // A mount whose FUSE daemon ended: every call by path at `folder` or
  // inside it (status, entry_status, read_file, open_read, list_folder,
  // read_folder, create_new, open_append, create_folders, rename) fails with
  // `error` (ENOTCONN) and does nothing, until `connect` puts it back.
  void disconnect(const std::filesystem::path& folder, int error = ENOTCONN);
  void connect(const std::filesystem::path& folder);
  // A folder this user may neither list nor pass through (root's lost+found
  // at mode 0700 on a fresh disk): read_folder and list_folder of `folder`
  // fail whole with EACCES, and enterable answers false, or fails with
  // `error` when it is not 0.
  void shut_folder(const std::filesystem::path& folder, int error = 0);
  // WritableFile::lock of a file this object created at `path` fails with
  // `error` and takes no lock, as when another handle holds it (EWOULDBLOCK)
  // or the file system keeps no locks (ENOLCK).
  void fail_lock(const std::filesystem::path& path, int error);
  // The failure planned for a lock of the file at `path`, if any.
  std::optional<int> lock_failure(const std::filesystem::path& path) const;

  // Makes `second` another path of the existing folder `folder`, as a bind
  // mount does: every call given a path at or beneath `second` acts on the
  // same place beneath `folder` (files, folders, status and identities
  // alike). The text of such a path never shows where it leads, and going up
  // from inside it (folder_lineage) leaves it where a mount is left: from
  // its top to the folder above `second`, never to the folders above
  // `folder`.
  void mount_twin(const std::filesystem::path& second, const std::filesystem::path& folder);

  // One call of a move through a held folder (OpenFolder::replace_file, one
  // Rename step as a whole; see replace_file_through): its number within
  // that move, from 1, and what it does.
  struct MoveCall {
    enum Kind { Look, Rename, Remove };
    int number = 0;
    Kind kind = Look;
    RenameMode mode = RenameMode::Plain;  // of a rename
    std::string name;                     // looked at, removed, or the rename's source
    std::string to;                       // the rename's target
  };
  // The call numbered `number` of every later move fails with `error` and
  // does nothing.
  void fail_move_call(int number, int error = EIO);
  // Runs before each call of a move, before it acts (e.g. to put a link at
  // a name between a look and a rename).
  std::function<void(const MoveCall&)> before_move_call;
  // Renames in a held folder with a flag (NoReplace, Exchange), and
  // exchange by path, fail with `rename_flags_error` and do nothing, as on a
  // file system that knows no rename flags (ntfs-3g, NFS, FUSE without
  // rename2 answer EINVAL; a kernel or a sandbox without renameat2, ENOSYS).
  bool refuse_rename_flags = false;
  int rename_flags_error = EINVAL;

  // When set, free_space answers this instead of asking the volume.
  std::optional<IoResult<std::uint64_t>> free_space_answer;
  // free_space of one of these folders answers its answer (before
  // free_space_answer), as for a disk of its own.
  std::map<std::filesystem::path, IoResult<std::uint64_t>> free_space_of;
  // status of `folder`, and of every path beneath it, answers another device
  // number than the real one, as for a disk of its own mounted there (only
  // status: files, folders held open and their identities stay as they are).
  void own_device(const std::filesystem::path& folder);
  // The path of the last free_space call.
  std::filesystem::path free_space_asked;

  IoResult<std::unique_ptr<WritableFile>> create_new(const std::filesystem::path& path) override;
  IoResult<std::unique_ptr<WritableFile>> open_append(const std::filesystem::path& path) override;
  IoResult<std::string> read_file(const std::filesystem::path& path) override;
  IoResult<FileStatus> status(const std::filesystem::path& path) override;
  IoResult<FileStatus> entry_status(const std::filesystem::path& path) override;
  IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  // A step of its own; not undone by the power cut (its folders are flushed
  // right after it where it matters).
  IoStatus exchange(const std::filesystem::path& first, const std::filesystem::path& second) override;
  IoStatus remove_file(const std::filesystem::path& path) override;
  IoStatus create_folders(const std::filesystem::path& path) override;
  IoStatus flush_folder(const std::filesystem::path& path) override;
  IoResult<std::uint64_t> free_space(const std::filesystem::path& path) override;
  IoResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) override;
  IoResult<FolderListing> read_folder(const std::filesystem::path& path) override;
  IoResult<std::unique_ptr<ReadableFile>> open_read(const std::filesystem::path& path) override;
  // A twin's second path beneath the tree is a mount inside it: remove_tree
  // goes into it as the system's does (the twin's folder is emptied, and
  // the mount point stays with EBUSY), remove_tree_one_file_system keeps it
  // (EXDEV). Either way the folders above a mount point stay.
  IoStatus remove_tree(const std::filesystem::path& path) override;
  IoStatus remove_tree_one_file_system(const std::filesystem::path& path) override;
  // A twin's second path is a mount point; any other path is as the
  // computer answers.
  IoResult<bool> mount_point(const std::filesystem::path& path) override;
  IoStatus create_folder(const std::filesystem::path& path, std::uint32_t mode) override;
  IoStatus sync_file(const std::filesystem::path& path) override;
  IoResult<std::vector<FileIdentity>> folder_lineage(const std::filesystem::path& path) override;
  IoResult<std::uint64_t> file_system_type(const std::filesystem::path& path) override;
  IoStatus set_mode(const std::filesystem::path& path, std::uint32_t mode) override;
  // The real folder held open (through a twin's second path, the folder it
  // stands for, with the lineage a mount gives); its steps are counted,
  // can fail and are tracked by the power-cut model like those by path.
  IoResult<std::unique_ptr<OpenFolder>> open_folder(const std::filesystem::path& path) override;
  IoStatus remove_unlocked_file(const std::filesystem::path& path) override;
  IoStatus remove_folder(const std::filesystem::path& path) override;
  IoResult<std::filesystem::path> resolved_path(const std::filesystem::path& path) override;
  IoResult<std::filesystem::path> link_target(const std::filesystem::path& path) override;
  IoResult<bool> enterable(const std::filesystem::path& path) override;

  // What the power-cut model knows of one file created or opened here.
  struct Tracked {
    std::filesystem::path path;  // where it is now
    std::uint64_t synced_size = 0;
    bool entry_durable = false;
  };

  // Counts a step and answers whether it may act (no failure, no stop; a
  // step that `writes` nothing passes a read-only folder). Used by the files
  // this object hands out.
  IoStatus take_step(FsOp op, const std::filesystem::path& path, bool writes = true);

 private:
  friend class FaultOpenFolder;
  friend class FaultMoveCalls;
  struct PendingRename {
    std::filesystem::path from, to;
    std::optional<std::string> replaced;  // content of the file it replaced
    bool to_flushed = false, from_flushed = false;
  };

  // `path` with a mounted twin's prefix replaced by its folder (mount_twin).
  std::filesystem::path through_twins(const std::filesystem::path& path) const;
  // The file at `path` is gone (removed or replaced): the handles still open
  // on it name nothing any more.
  void forget_file(const std::filesystem::path& path);
  // Removes `path`, a path not beneath a twin, with each twin beneath it
  // taken as mounted at its second path (see remove_tree).
  IoStatus remove_around_twins(const std::filesystem::path& path, bool enter);
  // The model's side of a flush of the folder at `path`.
  void folder_flushed(const std::filesystem::path& path);
  // Whether `path` is a twin's second path itself.
  bool is_twin_mount_point(const std::filesystem::path& path) const;
  // Forgets the tracked files at or beneath `path` that are gone.
  void forget_removed(const std::filesystem::path& path);
  // The twin (second, folder) `path` lies at or beneath, with `mapped` set to
  // the same place beneath the folder; null when there is none.
  const std::pair<std::filesystem::path, std::filesystem::path>* twin_above(const std::filesystem::path& path,
                                                                            std::filesystem::path& mapped) const;

  FileSystem& real_ = real_file_system();
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> twins_;  // second, folder
  std::vector<std::filesystem::path> own_devices_;
  std::vector<Step> steps_;
  std::map<int, int> fail_steps_;  // step -> errno
  struct OpFault {
    FsOp op;
    int error;
    int remaining;
  };
  std::vector<OpFault> op_faults_;
  std::map<std::filesystem::path, int> entry_status_faults_;  // path -> errno
  std::map<std::filesystem::path, int> disconnected_;         // folder -> errno
  std::map<std::filesystem::path, int> open_read_faults_;     // path -> errno
  std::map<std::filesystem::path, int> read_only_;            // folder -> errno
  struct ReadFault {
    std::uint64_t offset = 0;
    int error = EIO;
  };
  std::map<std::filesystem::path, ReadFault> read_faults_;  // path -> where reads fail
  // The error of a disconnected folder that holds `path`, if any.
  std::optional<IoError> disconnected_at(const std::filesystem::path& path) const;
  // The error of a read-only folder at or above `path` (make_read_only).
  std::optional<IoError> read_only_at(const std::filesystem::path& path) const;
  struct ListingCut {
    std::size_t keep;
    int error;
  };
  std::map<std::filesystem::path, ListingCut> listing_cuts_;  // folder -> cut
  std::map<std::filesystem::path, int> listing_refusals_;     // folder -> errno
  std::map<std::filesystem::path, int> open_folder_faults_;   // folder -> errno
  std::map<std::filesystem::path, int> shut_folders_;         // folder -> errno of enterable, or 0
  std::map<std::filesystem::path, int> lock_faults_;          // file -> errno
  std::map<int, int> move_call_faults_;                        // call number -> errno
  int stop_step_ = 0;
  bool stopped_ = false;
  std::vector<std::shared_ptr<Tracked>> tracked_;
  std::vector<PendingRename> pending_renames_;
};

}  // namespace hesto::testing
