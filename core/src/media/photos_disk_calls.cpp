#include "media/photos_disk_calls.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace hesto {

namespace {

// A thread kept for calls on the photos disk, waiting for its next call.
struct KeptThread {
  std::condition_variable wake;
  std::function<void()> job;  // handed over under DiskCalls::mutex
};

// Every call under way, how many of them their callers gave up on, and the
// threads kept waiting for the next call. A listing or a property's view
// makes one call each: starting a thread for it costs far more than the
// look itself on a busy machine, while waking a kept one costs little.
struct DiskCalls {
  std::mutex mutex;
  int under_way = 0;
  int left_behind = 0;
  std::vector<KeptThread*> idle;  // each owned by its own thread's stack
};

// How many threads wait for calls at most, and how long each waits before
// it ends: a burst of calls (a page of photos) leaves no crowd behind.
constexpr std::size_t kMostKeptThreads = 8;
constexpr std::chrono::seconds kKeptThreadIdleTime{30};

DiskCalls* the_disk_calls = nullptr;

// A forked child has only the thread that forked: the kept threads, and the
// calls other threads made, are not in it. So its count starts afresh with
// no thread kept (a child that went on handing calls to the parent's kept
// threads would find every call unanswered). The mutex is taken across the
// fork, so the child never inherits it held by a thread it lacks.
void before_fork() { the_disk_calls->mutex.lock(); }
void after_fork_in_parent() { the_disk_calls->mutex.unlock(); }
void after_fork_in_child() {
  DiskCalls& calls = *the_disk_calls;
  calls.under_way = 0;
  calls.left_behind = 0;
  calls.idle.clear();
  calls.mutex.unlock();
}

DiskCalls& disk_calls() {
  static DiskCalls* const calls = [] {
    the_disk_calls = new DiskCalls();  // outlives a call still waiting at exit
    (void)::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    return the_disk_calls;
  }();
  return *calls;
}

// One call: whether it ended, and whether its caller stopped waiting.
struct Call {
  std::mutex mutex;
  std::condition_variable ended_changed;
  bool ended = false;
  bool given_up = false;
  std::exception_ptr thrown;  // what the work threw, for its caller
};

IoError silence() { return IoError{kPhotosDiskSilentCode}; }

// The life of a kept thread: runs `first`, then each call handed to it,
// until it has waited kKeptThreadIdleTime for none or enough others wait.
// A job never throws (run_on_photos_disk's wrapper catches), and its
// captures are dropped before the thread waits again, so nothing a caller
// handed over is held by an idle thread.
void keep_running(DiskCalls& calls, std::function<void()> first) {
  KeptThread self;
  std::function<void()> job = std::move(first);
  std::unique_lock<std::mutex> lock(calls.mutex);
  while (true) {
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    if (calls.idle.size() >= kMostKeptThreads) return;
    calls.idle.push_back(&self);
    if (!self.wake.wait_for(lock, kKeptThreadIdleTime, [&] { return self.job != nullptr; })) {
      // No call came: leave the idle list (under the lock, so none is handed over meanwhile).
      std::erase(calls.idle, &self);
      return;
    }
    job = std::move(self.job);
    self.job = nullptr;
  }
}

// A file whose every step is a call on the photos disk. The file itself is
// shared with the calls, so a read left waiting keeps it open, not the
// caller.
class FileOnPhotosDisk final : public ReadableFile {
 public:
  explicit FileOnPhotosDisk(std::shared_ptr<ReadableFile> file) : file_(std::move(file)) {}

  // A long read is made in pieces, each a call of its own: a disk that is
  // slow but answers is not taken for one that does not.
  IoResult<std::string> read_at(std::uint64_t offset, std::size_t length) override {
    std::string bytes;
    while (bytes.size() < length) {
      const std::size_t piece = std::min(length - bytes.size(), kPhotosDiskPieceBytes);
      std::optional<IoResult<std::string>> got = answer_on_photos_disk<IoResult<std::string>>(
          [file = file_, at = offset + bytes.size(), piece] { return file->read_at(at, piece); });
      if (!got) return silence();
      if (!got->ok()) return got->error();
      const bool ended = got->value().size() < piece;  // the end of the file
      if (bytes.empty()) {
        bytes = std::move(got->value());
      } else {
        bytes += got->value();
      }
      if (ended) break;
    }
    return bytes;
  }

  IoResult<std::uint64_t> size() const override {
    std::optional<IoResult<std::uint64_t>> got =
        answer_on_photos_disk<IoResult<std::uint64_t>>([file = file_] { return file->size(); });
    if (!got) return silence();
    return *got;
  }

 private:
  std::shared_ptr<ReadableFile> file_;
};

}  // namespace

bool run_on_photos_disk(std::function<void()> work, std::chrono::milliseconds limit) {
  DiskCalls& calls = disk_calls();
  {
    std::lock_guard<std::mutex> lock(calls.mutex);
    if (calls.left_behind > 0) return false;
    ++calls.under_way;
  }
  auto call = std::make_shared<Call>();
  // What `work` captured is let go before its caller hears: a caller who
  // waited may end what it shared with the call at once.
  const auto run = [call, &calls](std::function<void()>& body) {
    std::exception_ptr thrown;
    try {
      body();
    } catch (...) {
      thrown = std::current_exception();
    }
    body = nullptr;
    bool was_given_up = false;
    {
      std::lock_guard<std::mutex> lock(call->mutex);
      call->ended = true;
      call->thrown = thrown;
      was_given_up = call->given_up;
    }
    {
      // Counted off before the caller hears: a call asked for right after
      // this one's answer finds the disk answering.
      std::lock_guard<std::mutex> lock(calls.mutex);
      --calls.under_way;
      if (was_given_up) --calls.left_behind;
    }
    call->ended_changed.notify_all();
  };
  auto body = std::make_shared<std::function<void()>>(std::move(work));
  std::function<void()> job = [run, body] { run(*body); };
  bool handed = false;
  {
    std::lock_guard<std::mutex> lock(calls.mutex);
    if (!calls.idle.empty()) {
      KeptThread* kept = calls.idle.back();
      calls.idle.pop_back();
      kept->job = std::move(job);
      kept->wake.notify_one();
      handed = true;
    }
  }
  if (!handed) {
    try {
      std::thread([&calls, job] { keep_running(calls, job); }).detach();
    } catch (const std::system_error&) {
      job();
      if (call->thrown) std::rethrow_exception(call->thrown);
      return true;
    }
  }
  std::unique_lock<std::mutex> lock(call->mutex);
  if (call->ended_changed.wait_for(lock, limit, [&] { return call->ended; })) {
    if (call->thrown) std::rethrow_exception(call->thrown);
    return true;
  }
  call->given_up = true;
  std::lock_guard<std::mutex> counting(calls.mutex);
  ++calls.left_behind;
  return false;
}

bool photos_disk_calls_waiting() {
  DiskCalls& calls = disk_calls();
  std::lock_guard<std::mutex> lock(calls.mutex);
  return calls.under_way > 0;
}

bool is_photos_disk_silence(const IoError& error) { return error.code == kPhotosDiskSilentCode; }

IoResult<std::unique_ptr<ReadableFile>> open_on_photos_disk(FileSystem& files, const fs::path& path) {
  std::optional<IoResult<std::shared_ptr<ReadableFile>>> opened =
      answer_on_photos_disk<IoResult<std::shared_ptr<ReadableFile>>>(
          [&files, path]() -> IoResult<std::shared_ptr<ReadableFile>> {
            IoResult<std::unique_ptr<ReadableFile>> file = files.open_read(path);
            if (!file.ok()) return file.error();
            return std::shared_ptr<ReadableFile>(std::move(file).value());
          });
  if (!opened) return silence();
  if (!opened->ok()) return opened->error();
  return std::unique_ptr<ReadableFile>(new FileOnPhotosDisk(std::move(*opened).value()));
}

IoResult<FileStatus> status_on_photos_disk(FileSystem& files, const fs::path& path) {
  std::optional<IoResult<FileStatus>> got =
      answer_on_photos_disk<IoResult<FileStatus>>([&files, path] { return files.status(path); });
  if (!got) return silence();
  return std::move(*got);
}

}  // namespace hesto
