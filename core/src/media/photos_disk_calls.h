// Calls on the photos disk that a disk gone quiet cannot hold up.
//
// A FUSE daemon stopped, a network share whose network dropped: a call on
// such a disk waits in the kernel until the disk answers, and no signal or
// time-out ends it. So each call that may meet the photos disk runs on a
// thread apart from its caller's and is waited for at most
// kPhotosDiskAnswerTime. The threads are kept between calls (a few, for a
// while), since starting one costs more than a listing's look itself. A call
// not answered by then is left to end on its thread, holding only what it
// owns (its own descriptor and buffer; never a lock, the backend mutex or
// a descriptor anyone waits on), and the disk counts as not answering:
// every later call answers so at once, starting no thread, until each call
// left behind has returned. The threads left waiting are thus at most the
// calls under way when the disk fell quiet, however many calls come after.
//
// A failure of a call not answered is IoError{kPhotosDiskSilentCode}
// (ETIMEDOUT, what a soft network mount answers when its server is quiet).
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "files/file_system.h"

namespace hesto {

// How long one call on the photos disk may take before the disk counts as
// not answering.
inline constexpr std::chrono::milliseconds kPhotosDiskAnswerTime{3000};
inline constexpr int kPhotosDiskSilentCode = ETIMEDOUT;
// The most one read call on the photos disk asks for: a longer read is made
// in pieces of this size, each a call of its own.
inline constexpr std::size_t kPhotosDiskPieceBytes = std::size_t{1} << 20;

// Runs `work` on a thread apart (a kept one waiting for calls, else a new
// one that is kept after it) and waits for its end at most `limit`;
// true when it ended by then. False at once, with `work` never run, while an
// earlier call left behind still waits on the disk. `work` must own (or
// share) everything it touches: it may run on after the caller has returned.
// Where no thread can be started, `work` runs on the caller's thread. What
// `work` throws is thrown again to a caller who waited for its end (the
// fault tests' stop at a step), and dropped for one who gave up.
bool run_on_photos_disk(std::function<void()> work, std::chrono::milliseconds limit = kPhotosDiskAnswerTime);

// run_on_photos_disk for a call with an answer: the answer, or none when
// the disk did not answer.
template <class T>
std::optional<T> answer_on_photos_disk(std::function<T()> work,
                                       std::chrono::milliseconds limit = kPhotosDiskAnswerTime) {
  auto answer = std::make_shared<std::optional<T>>();
  if (!run_on_photos_disk([answer, work = std::move(work)] { answer->emplace(work()); }, limit)) return std::nullopt;
  return std::move(*answer);
}

// Whether a call on the photos disk has started and not yet returned.
bool photos_disk_calls_waiting();

// Whether the failure is the photos disk not answering in time.
bool is_photos_disk_silence(const IoError& error);

// The file at `path` on the photos disk, opened for reading; its open, its
// size and each read are calls on the photos disk (IoError with
// kPhotosDiskSilentCode when the disk does not answer). `fs` must outlive
// every call still waiting on the disk: the real file system lives as long
// as the process; a test's lets its disk answer before it ends.
IoResult<std::unique_ptr<ReadableFile>> open_on_photos_disk(FileSystem& fs, const std::filesystem::path& path);

// The metadata of `path` (links followed) as a call on the photos disk.
IoResult<FileStatus> status_on_photos_disk(FileSystem& fs, const std::filesystem::path& path);

}  // namespace hesto
