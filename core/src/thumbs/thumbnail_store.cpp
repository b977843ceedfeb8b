/*
 * Decides what to serve for a photo: a kept JPEG, a JPEG made just now, or the stored file itself.
 * A request first looks on disk, then takes a slot, looks again, renders both kinds in one go and
 * keeps each as a file or an empty marker. Uploads reach the same path through a locked queue read
 * by one background thread, so both sources of work share the process-wide slots. The sweep at the
 * end drops entries of the thumbnail root that belong to no public media row.
 */
#include "thumbs/thumbnail_store.h"

#include <pthread.h>
#include <unistd.h>

#include <deque>
#include <fmt/format.h>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "files/atomic_write.h"
#include "files/folders.h"
#include "logging/log.h"
#include "media/media_item.h"
#include "media/photos_disk_calls.h"

namespace hesto {

namespace fs_ = std::filesystem;

// Free space a write into the cache must leave on the volume.
constexpr std::uint64_t kThumbnailSpaceReserve = 268435456;  // 256 MiB

// Digits are collected one by one, so "12g4" gives "124" and a longer digest is cut after its
// sixteenth digit. The "0" fallback keeps the tag from being empty, which the file names and the
// stale-entry prefix build on.
std::string thumbnail_version_tag(std::string_view sha256) {
  std::string tag;
  for (char c : sha256) {
    if (tag.size() == 16) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
      tag.push_back(c);
    else if (c >= 'A' && c <= 'F')
      tag.push_back(static_cast<char>(c - 'A' + 'a'));
  }
  return tag.empty() ? "0" : tag;
}

fs_::path thumbnail_item_folder(const ThumbnailJob& job) { return job.thumbnail_root / job.media_id; }

fs_::path thumbnail_file_name(const ThumbnailJob& job, ThumbnailKind kind) {
  return thumbnail_item_folder(job) /
         fmt::format("{}-{}.jpg", thumbnail_version_tag(job.sha256), thumbnail_kind_name(kind));
}

fs_::path thumbnail_orig_name(const ThumbnailJob& job, ThumbnailKind kind) {
  return thumbnail_item_folder(job) /
         fmt::format("{}-{}.orig", thumbnail_version_tag(job.sha256), thumbnail_kind_name(kind));
}

bool is_thumbnailable_mime(std::string_view mime) {
  return mime == "image/jpeg" || mime == "image/png" || mime == "image/webp";
}

// ---- slots ------------------------------------------------------------------

void ThumbnailSlots::acquire(const fs_::path& item_folder) {
  std::unique_lock lock(mutex_);
  // Both conditions are tested under one lock, so two callers cannot take the last slot or the
  // same folder together. A caller whose folder is in flight waits even while a slot is free.
  changed_.wait(lock, [&] { return running_ < limit_ && !in_flight_.contains(item_folder.string()); });
  ++running_;
  in_flight_.insert(item_folder.string());
}

void ThumbnailSlots::release(const fs_::path& item_folder) {
  {
    std::lock_guard lock(mutex_);
    --running_;
    in_flight_.erase(item_folder.string());
  }
  // Waiters wait for different folders, so all are woken: a single wake-up could reach one whose
  // folder is still busy and leave another, now able to run, asleep.
  changed_.notify_all();
}

ThumbnailSlots& init_thumbnail_slots() {
  static ThumbnailSlots slots([] {
    // sysconf gives -1 when the number cannot be read, which ends in 1 slot; 1 processor gives 1,
    // and 8 give 2.
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online < 1) return 1;
    return online < 2 ? static_cast<int>(online) : 2;
  }());
  return slots;
}

void release_thumbnail_slot(const fs_::path& item_folder) { init_thumbnail_slots().release(item_folder); }

// ---- files ------------------------------------------------------------------

std::optional<ThumbnailOutcome> find_thumbnail(const ThumbnailJob& job, ThumbnailKind kind,
                                               FileSystem& fs) {
  fs_::path file = thumbnail_file_name(job, kind);
  // The kept JPEG is looked at before the marker, so it wins when both exist. The size test
  // applies to the JPEG alone, since a marker is empty by design.
  auto kept = fs.status(file);
  if (kept && kept->kind == FileKind::Regular && kept->size > 0) return ThumbnailOutcome::stored(file);
  auto marker = fs.status(thumbnail_orig_name(job, kind));
  if (marker && marker->kind == FileKind::Regular) return ThumbnailOutcome::original();
  return std::nullopt;
}

bool prepare_thumbnail_folder(const ThumbnailJob& job, std::uint64_t byte_count, FileSystem& fs) {
  std::optional<std::uint64_t> free = free_disk_space(job.thumbnail_root, fs);
  // Exactly enough is accepted: a JPEG of 1000 bytes needs 268436456 bytes free. The test comes
  // before the folder is created, so a refusal leaves nothing on disk.
  if (free && *free < byte_count + kThumbnailSpaceReserve) return false;
  const fs_::path folder = thumbnail_item_folder(job);
  if (!fs.create_folders(folder)) return false;
  // The dash belongs to the prefix: for the tag "1111", the entry "1111x" is removed while
  // "1111-notes" stays. After a change of digest, this is what clears the files of the old tag.
  const std::string prefix = thumbnail_version_tag(job.sha256) + "-";
  if (auto entries = fs.list_folder(folder)) {
    for (const FolderEntry& entry : *entries)
      if (!entry.name.starts_with(prefix)) (void)fs.remove_file(folder / entry.name);
  }
  return true;
}

void write_orig_marker(const ThumbnailJob& job, ThumbnailKind kind, FileSystem& fs) {
  if (!prepare_thumbnail_folder(job, 0, fs)) return;
  if (auto file = create_fresh_file(thumbnail_orig_name(job, kind), fs)) (void)(*file)->close();
}

namespace {

// Keeps one rendition under its final name through its ".part" twin. No
// sync: the cache is disposable and an empty file counts as missing.
bool keep_rendition(const ThumbnailJob& job, ThumbnailKind kind, const std::string& jpeg,
                    FileSystem& fs) {
  if (!prepare_thumbnail_folder(job, jpeg.size(), fs)) return false;
  const fs_::path target = thumbnail_file_name(job, kind);
  fs_::path part = target;
  part += ".part";
  // The first step that fails ends the chain and its error is logged below. The rename comes last,
  // after a successful close, so the final name does not appear while bytes are still being
  // appended.
  IoStatus written = [&]() -> IoStatus {
    auto file = create_fresh_file(part, fs);
    if (!file) return file.error();
    if (IoStatus s = (*file)->append(jpeg); !s) return s;
    if (IoStatus s = (*file)->close(); !s) return s;
    return fs.rename(part, target);
  }();
  if (written) return true;
  (void)fs.remove_file(part);
  write_log_line(LogLevel::WARN, fmt::format("thumbnail not kept: {}", written.error().kind_name()));
  return false;
}

// Ties a slot to a scope, so each return from ensure_thumbnail gives it back. The folder is held
// as a copy, which makes release use the same key as acquire.
class SlotHold {
 public:
  SlotHold(ThumbnailSlots& slots, fs_::path folder) : slots_(slots), folder_(std::move(folder)) {
    slots_.acquire(folder_);
  }
  ~SlotHold() { slots_.release(folder_); }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

 private:
  ThumbnailSlots& slots_;
  fs_::path folder_;
};

Expected<std::vector<ThumbnailRendition>, ThumbnailFailure> render_with_default(
    const fs_::path& source, FileSystem& fs) {
  return render_thumbnail(source, fs);
}

}  // namespace

ThumbnailOutcome ensure_thumbnail(const ThumbnailJob& job, ThumbnailKind kind,
                                  const ThumbnailServices& services) {
  FileSystem& fs = services.fs ? *services.fs : real_file_system();
  ThumbnailSlots& slots = services.slots ? *services.slots : init_thumbnail_slots();
  ThumbnailRenderFn render = services.render ? services.render : render_with_default;

  if (!is_thumbnailable_mime(job.mime)) return ThumbnailOutcome::original();
  // The id names a folder under the thumbnail root; one that could name
  // anything else gets no thumbnails.
  if (!check_media_id(job.media_id).ok()) return ThumbnailOutcome::original();
  // This look needs no slot, so a thumbnail already kept is served without waiting for renderings
  // of other items.
  if (auto found = find_thumbnail(job, kind, fs)) return *found;

  // Held until the function returns, thus also while the files are written: two callers sharing
  // these slots never write the same ".part" file at once.
  SlotHold hold(slots, thumbnail_item_folder(job));
  // Another caller may have finished this item while this one waited.
  if (auto found = find_thumbnail(job, kind, fs)) return *found;

  auto rendered = render(job.source, fs);
  if (!rendered) {
    // No marker here: find_thumbnail would go on answering Original from it even after the source
    // became readable again.
    if (rendered.error() == ThumbnailFailure::Io) return ThumbnailOutcome::original();
    write_log_line(LogLevel::INFO,
                   fmt::format("thumbnail not made ({}); the original is shown",
                               thumbnail_failure_kind_name(rendered.error())));
    // The failure concerns the source as a whole, so both kinds are marked and a later request for
    // either is answered without decoding.
    write_orig_marker(job, ThumbnailKind::Preview, fs);
    write_orig_marker(job, ThumbnailKind::Card, fs);
    return ThumbnailOutcome::original();
  }
  ThumbnailOutcome outcome = ThumbnailOutcome::original();
  for (ThumbnailRendition& rendition : *rendered) {
    if (!rendition.jpeg) {
      write_orig_marker(job, rendition.kind, fs);
      if (rendition.kind == kind) outcome = ThumbnailOutcome::original();
      continue;
    }
    // Every rendition is kept, not just the one asked for. The bytes are moved out only after the
    // attempt to keep them has failed, because keep_rendition still reads them.
    bool kept = keep_rendition(job, rendition.kind, *rendition.jpeg, fs);
    if (rendition.kind == kind)
      outcome = kept ? ThumbnailOutcome::stored(thumbnail_file_name(job, kind))
                     : ThumbnailOutcome::fresh(std::move(*rendition.jpeg));
  }
  return outcome;
}

// ---- the worker -------------------------------------------------------------

namespace {

// The job channel: unbounded, first in first out. `open` is false until the
// worker started, and stays false when its start failed (every job is then
// dropped).
struct ThumbnailChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<ThumbnailJob> jobs;
  bool open = false;
};

ThumbnailChannel& thumbnail_channel() {
  // Never deleted on purpose: the detached worker may still be waiting on this mutex and condition
  // while the process runs its static destructors.
  static ThumbnailChannel* channel = new ThumbnailChannel();  // lives until the process ends
  return *channel;
}

[[noreturn]] void thumbnail_worker_loop(ThumbnailChannel& channel) {
  for (;;) {
    ThumbnailJob job;
    {
      std::unique_lock lock(channel.mutex);
      channel.ready.wait(lock, [&] { return !channel.jobs.empty(); });
      // The job is moved out and the lock dropped before any file work, so queue_thumbnail_job is
      // not held up by a rendering.
      job = std::move(channel.jobs.front());
      channel.jobs.pop_front();
    }
    // A source removed before its turn came is skipped, and so is one on a
    // photos disk that does not answer (the look is a call on that disk, so
    // the worker is not held): it is made when first shown.
    auto source = status_on_photos_disk(real_file_system(), job.source);
    if (source && source->kind == FileKind::Regular)
      (void)ensure_thumbnail(job, ThumbnailKind::Card);
  }
}

void* thumbnail_worker_entry(void* channel) {
  thumbnail_worker_loop(*static_cast<ThumbnailChannel*>(channel));
}

// Starts the worker with a stack of 2 MiB; it is never joined.
void start_thumbnail_thread() {
  ThumbnailChannel& channel = thumbnail_channel();
  pthread_attr_t attributes;
  int failed = ::pthread_attr_init(&attributes);
  if (failed == 0) {
    (void)::pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024);
    pthread_t worker;
    // The worker may run before `open` is set below. That is harmless, as it just waits for a job,
    // and none is pushed until `open` is true.
    failed = ::pthread_create(&worker, &attributes, thumbnail_worker_entry, &channel);
    ::pthread_attr_destroy(&attributes);
    if (failed == 0) {
      ::pthread_setname_np(worker, "hesto-thumbs");
      ::pthread_detach(worker);
      std::lock_guard lock(channel.mutex);
      channel.open = true;
      return;
    }
  }
  write_log_line(LogLevel::WARN, "thumbnail thread not started; thumbnails are made when first shown");
}

}  // namespace

void queue_thumbnail_job(ThumbnailJob job) {
  if (!is_thumbnailable_mime(job.mime)) return;
  static std::once_flag started;
  // Callers arriving during the start wait here until it has finished, so they read the final
  // value of `open`. A failed start also counts as done and is not tried again.
  std::call_once(started, start_thumbnail_thread);
  ThumbnailChannel& channel = thumbnail_channel();
  {
    std::lock_guard lock(channel.mutex);
    if (!channel.open) return;
    channel.jobs.push_back(std::move(job));
  }
  channel.ready.notify_one();
}

// ---- the sweep --------------------------------------------------------------

void sweep_thumbnails(Connection& connection, const fs_::path& data_folder, FileSystem& fs) {
  const fs_::path root = thumbnail_root(data_folder);
  auto root_status = fs.status(root);
  if (!root_status || root_status->kind != FileKind::Folder) return;

  std::unordered_set<std::string> public_ids;
  // step() has three results: an error, no more rows, or a row. Only reaching the end counts as
  // read, because with a partial list the folders of public items would be deleted.
  bool read = [&] {
    auto statement = connection.prepare_cached("SELECT id FROM media WHERE role = 'public'");
    if (!statement) return false;
    for (;;) {
      auto row = statement->step();
      if (!row) return false;
      if (!*row) return true;
      auto id = statement->column_text(0);
      if (!id) return false;
      public_ids.insert(std::move(*id));
    }
  }();
  if (!read) {
    write_log_line(LogLevel::WARN, "thumbnails not swept: the media list could not be read");
    return;
  }

  auto entries = fs.list_folder(root);
  if (!entries) return;
  std::uint64_t removed = 0;
  for (const FolderEntry& entry : *entries) {
    if (public_ids.contains(entry.name)) continue;
    IoStatus gone = entry.kind == FileKind::Folder ? fs.remove_tree(root / entry.name)
                                                   : fs.remove_file(root / entry.name);
    // Counts top-level entries actually removed, stray files included; a failed removal is passed
    // over and the loop goes on.
    if (gone) ++removed;
  }
  if (removed > 0)
    write_log_line(LogLevel::INFO, fmt::format("thumbnails: {} unused folder(s) removed", removed));
}

}  // namespace hesto
