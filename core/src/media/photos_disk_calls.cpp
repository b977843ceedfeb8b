#include "media/photos_disk_calls.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace hesto {

namespace {

// Every call under way, and how many of them their callers gave up on.
struct DiskCalls {
  std::mutex mutex;
  int under_way = 0;
  int left_behind = 0;
};

DiskCalls& disk_calls() {
  static DiskCalls* const calls = new DiskCalls();  // outlives a call still waiting at exit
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

// The most one read call on the photos disk asks for.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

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
      const std::size_t piece = std::min(length - bytes.size(), kPieceBytes);
      std::optional<IoResult<std::string>> got = answer_on_photos_disk<IoResult<std::string>>(
          [file = file_, at = offset + bytes.size(), piece] { return file->read_at(at, piece); });
      if (!got) return silence();
      if (!got->ok()) return got->error();
      bytes += got->value();
      if (got->value().size() < piece) break;  // the end of the file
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
  const auto run = [call, &calls](const std::function<void()>& body) {
    std::exception_ptr thrown;
    try {
      body();
    } catch (...) {
      thrown = std::current_exception();
    }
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
  try {
    std::thread([run, body] { run(*body); }).detach();
  } catch (const std::system_error&) {
    run(*body);
    if (call->thrown) std::rethrow_exception(call->thrown);
    return true;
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
