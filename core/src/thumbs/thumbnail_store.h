// The thumbnail store: kept card and preview JPEGs of public photos in the
// disposable cache folder cache/thumbs of the data folder, the decision per
// request between a kept file, a rendering made on the spot and the stored
// file itself, the limit of renderings at once, the background worker
// "hesto-thumbs" and the start-up sweep.
//
// Layout: <data folder>/cache/thumbs/<media id>/ holds, for the version tag T
// of the item's content digest, "T-card.jpg" and "T-preview.jpg" (kept
// renditions), "T-card.orig" and "T-preview.orig" (empty markers: the stored
// file itself is shown for that kind) and, while one is written,
// "T-<kind>.jpg.part". Any other entry of an item folder is stale. Every file
// here may vanish at any moment; what is missing is made again on the next
// request. No file here is synced: a kept thumbnail of length 0 counts as
// missing.
//
// Thread rules: ensure_thumbnail may be called from any thread at once; at
// most one rendering per item folder and at most the slot limit (the number
// of processors online, at most 2) in the whole process run together. The
// slots' mutex is never held during file work or rendering.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "files/file_system.h"
#include "media/media_files.h"
#include "media/thumbnail_hook.h"
#include "store/sqlite_connection.h"
#include "thumbs/thumbnail_kind.h"
#include "thumbs/thumbnail_render.h"

namespace hesto {

// ThumbnailJob, one unit of work for a public item (thumbnail root, media
// id, sha256, mime, source), and thumbnail_root(data folder) come from the
// media store (media/thumbnail_hook.h, media/media_files.h).

// What the caller serves.
struct ThumbnailOutcome {
  enum class Kind { Stored, Fresh, Original };
  Kind kind = Kind::Original;
  std::filesystem::path path;  // Stored: the kept thumbnail file (JPEG)
  std::string bytes;           // Fresh: a JPEG made now and not kept

  static ThumbnailOutcome stored(std::filesystem::path p) { return {Kind::Stored, std::move(p), {}}; }
  static ThumbnailOutcome fresh(std::string b) { return {Kind::Fresh, {}, std::move(b)}; }
  static ThumbnailOutcome original() { return {}; }
  bool operator==(const ThumbnailOutcome&) const = default;
};

// The first 16 ASCII hexadecimal digits of `sha256` (other characters
// skipped), lower-cased; "0" when there is none.
std::string thumbnail_version_tag(std::string_view sha256);

// <thumbnail root>/<media id>: the item folder, also its key among the slots.
std::filesystem::path thumbnail_item_folder(const ThumbnailJob& job);
// <item folder>/<tag>-<kind>.jpg and <item folder>/<tag>-<kind>.orig.
std::filesystem::path thumbnail_file_name(const ThumbnailJob& job, ThumbnailKind kind);
std::filesystem::path thumbnail_orig_name(const ThumbnailJob& job, ThumbnailKind kind);

// True exactly for "image/jpeg", "image/png" and "image/webp".
bool is_thumbnailable_mime(std::string_view mime);

// The limit of renderings at once and the item folders being rendered.
class ThumbnailSlots {
 public:
  explicit ThumbnailSlots(int limit) : limit_(limit < 1 ? 1 : limit) {}
  int limit() const { return limit_; }
  // Waits until fewer than the limit run and `item_folder` is not being
  // rendered, then takes a slot for it.
  void acquire(const std::filesystem::path& item_folder);
  // Gives the slot of `item_folder` back and wakes every waiter.
  void release(const std::filesystem::path& item_folder);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> in_flight_;
  int running_ = 0;
  const int limit_;
};

// The process's slots, made on first use with the number of processors
// online, at most 2 (1 when that number cannot be read).
ThumbnailSlots& init_thumbnail_slots();

// Gives the process-wide slot of `item_folder` back.
void release_thumbnail_slot(const std::filesystem::path& item_folder);

// The seams of the store. The defaults are the computer's file system, the
// process's slots and render_thumbnail.
using ThumbnailRenderFn = Expected<std::vector<ThumbnailRendition>, ThumbnailFailure> (*)(
    const std::filesystem::path& source, FileSystem& fs);
struct ThumbnailServices {
  FileSystem* fs = nullptr;          // real_file_system() when null
  ThumbnailSlots* slots = nullptr;   // init_thumbnail_slots() when null
  ThumbnailRenderFn render = nullptr;  // render_thumbnail when null
};

// Stored (a regular thumbnail file of size above 0), Original (its marker is
// a regular file), or none when the thumbnail is missing.
std::optional<ThumbnailOutcome> find_thumbnail(const ThumbnailJob& job, ThumbnailKind kind,
                                               FileSystem& fs = real_file_system());

// The outcome to serve for `kind`, rendering both kinds when neither file
// nor marker is there. Never fails: a type without thumbnails, a source that
// cannot be read (Io: nothing written, a later call tries again), a source
// that gives no thumbnails (one INFO line and both markers) and a kind not
// smaller than the source all end in Original; a rendition that cannot be
// kept (too little free space, a failed write) is served Fresh. May block
// while it waits for a slot and while it renders.
ThumbnailOutcome ensure_thumbnail(const ThumbnailJob& job, ThumbnailKind kind,
                                  const ThumbnailServices& services = {});

// True when `byte_count` bytes may be written into the item folder: the
// volume keeps 256 MiB free beyond them (unknown free space does not stop
// it), the folder exists or was created, and its stale entries were removed
// (failures of that clean-up are ignored).
bool prepare_thumbnail_folder(const ThumbnailJob& job, std::uint64_t byte_count,
                              FileSystem& fs = real_file_system());

// Creates (or empties) the marker of `kind` when prepare_thumbnail_folder
// with 0 bytes allows it. Every failure is ignored.
void write_orig_marker(const ThumbnailJob& job, ThumbnailKind kind,
                       FileSystem& fs = real_file_system());

// Hands a job to the worker "hesto-thumbs" (started by the first job) and
// returns at once; a job whose type has no thumbnails is dropped. The worker
// makes both kinds of each job whose source is a regular file, one job at a
// time, in order. When the worker cannot be started, WARN "thumbnail thread
// not started; thumbnails are made when first shown" is logged once and
// every job is dropped.
void queue_thumbnail_job(ThumbnailJob job);

// The start-up clean-up of the thumbnail root: removes every entry whose
// name is not the id of a public media row (folders with their content,
// anything else as a file), then logs INFO "thumbnails: {} unused folder(s)
// removed" when it removed any. Without a thumbnail root it does nothing; a
// failed read of the media rows logs WARN "thumbnails not swept: the media
// list could not be read" and removes nothing.
// Requires: start-up, before any media request or worker runs.
void sweep_thumbnails(Connection& connection, const std::filesystem::path& data_folder,
                      FileSystem& fs = real_file_system());

}  // namespace hesto
