// The media store under load, each figure beside its floor measured in the
// same run (ratios of medians):
// - Upload: a 200 MiB file sent as 200 chunks of 1 MiB (Base64 in the
//   operation's payload, as the page sends them: decoded, appended, hashed
//   as they arrive, then finished: content check, full flush, one rename)
//   against `cat` of the same bytes to the same disk followed by a full
//   flush of the copy (`sync FILE`), so both end durable.
// - Ranges: 50 threads at once asking the media entry for 1 MiB ranges of a
//   64 MiB video (the lookup under the backend mutex, then the body streamed
//   in 64 KiB pieces) against 50 threads reading the same ranges with pread.
//   Peak resident memory above the start of the run is sampled every
//   millisecond for both.
// - Upload across disks: an 8 MiB photo uploaded as 8 chunks into a data
//   folder whose "media" is a link to a folder on another file system
//   (HESTO_BENCH_OTHER_DISK, /dev/shm by default: a memory file system),
//   the staging file on the data folder's disk, so that the finish copies
//   it across; against `cp` of the same file to that other file system
//   followed by `sync FILE`. Goal: at most 1.5 times.
// Resident memory after every iteration is reported too: it must stay flat.
//
// The data folder is made in the system's temporary folder (a disk, not a
// memory file system, so that the upload meets real flushes), removed at exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_measure.h"
#include "media/media_startup.h"
#include "media/media_upload.h"
#include "media/media_view.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "service/session_state.h"
#include "store/store_open.h"
#include "testing/backend_harness.h"

namespace hesto {
namespace {

using hesto::bench::median;
using hesto::testing::base64;

using Clock = std::chrono::steady_clock;

// Ranges and upload chunks share this size. kVideoBytes has to stay a multiple of it, as Office
// writes the video in whole chunks: 64 of them.
constexpr std::size_t kChunk = 1u << 20;
constexpr int kUploadChunks = 200;
constexpr std::uint64_t kVideoBytes = 64ull << 20;
constexpr int kThreads = 50;
// 50 threads with 4 ranges of 1 MiB each read 200 MiB per pass.
constexpr int kRangesPerThread = 4;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The second field of statm is the count of resident pages: 2,560 pages of 4,096 bytes are 10 MiB.
// If the file cannot be read the answer is 0.
std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Samples resident memory until stopped; answers the peak.
class PeakSampler {
 public:
  PeakSampler() : thread_([this] {
      while (!stop_) {
        peak_ = std::max<std::uint64_t>(peak_, resident_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }) {}
  // Has to be called exactly once for each sampler: a second join throws, and destroying a
  // std::thread that was never joined ends the program. The last sample, taken after the join,
  // covers memory that grew since the thread's final look.
  std::uint64_t stop() {
    stop_ = true;
    thread_.join();
    return std::max<std::uint64_t>(peak_, resident_bytes());
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> peak_{0};
  // Declared after stop_ and peak_ because members are initialised in this order and the thread
  // reads both as soon as it starts.
  std::thread thread_;
};

// The same seed gives the same bytes. Only whole groups of 8 are filled, so a size of 20 would end
// in 4 zero bytes; the sizes used here are multiples of 8.
std::string pattern(std::size_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

// One data folder, service and stored video, built at the first get() and shared by the 200 MiB
// upload and the range benchmark. Both call get() before their timed loop, so the set-up is not
// measured. The static instance is destroyed at exit, and the folder goes with it.
class Office {
 public:
  static Office& get() {
    static Office office;
    return office;
  }

  CommandService& service() { return *service_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::string& video_id() const { return video_id_; }

  ~Office() {
    // The service is let go before its folder is deleted; left to the member's own destructor it
    // would go only after this body.
    service_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  Office() {
    // The process id keeps the folders of two runs at the same time apart.
    folder_ = std::filesystem::temp_directory_path() / fmt::format("hesto-media-bench-{}", ::getpid());
    std::filesystem::create_directories(folder_ / "data");
    auto store = open_store(folder_ / "data" / "hesto.sqlite");
    if (!store.ok()) std::abort();
    auto backend = std::make_unique<Backend>(std::move(store).value(), folder_ / "data", shared_real_clock());
    // The media store and the session are opened while the backend is still held here, because the
    // service takes it over afterwards.
    if (!open_media_store(*backend).ok()) std::abort();
    open_session(backend->session);
    service_ = std::make_unique<CommandService>(std::move(backend));
    // The video the range requests read.
    auto begun = service_->handle_command("media_begin", JsonValue{{"name", "v.mp4"}, {"mime", "video/mp4"}, {"role", "public"}});
    if (!begun.ok()) std::abort();
    video_id_ = begun.value()["id"];
    const std::string slice = pattern(kChunk, 7);
    JsonValue chunk{{"id", video_id_}, {"offset", 0}, {"data", base64(slice)}};
    // The same 1 MiB slice is sent 64 times with only the offset changed, so the Base64 text is
    // made once.
    for (std::uint64_t offset = 0; offset < kVideoBytes; offset += kChunk) {
      chunk["offset"] = offset;
      if (!service_->handle_command("media_chunk", chunk).ok()) std::abort();
    }
    if (!service_->handle_command("media_finish", JsonValue{{"id", video_id_}}).ok()) std::abort();
  }

  std::filesystem::path folder_;
  std::unique_ptr<CommandService> service_;
  std::string video_id_;
};

void BM_Upload200MiB(benchmark::State& state) {
  Office& office = Office::get();
  const std::string slice = pattern(kChunk, 11);
  // Encoded once and outside the timed part, so the upload figure holds the service's decoding but
  // not the client's encoding.
  const std::string text = base64(slice);
  const std::filesystem::path source = office.folder() / "source.bin";
  {
    std::ofstream out(source, std::ios::binary);
    // 200 copies of the slice, the same bytes as the upload sends, so both sides write equal data.
    for (int i = 0; i < kUploadChunks; ++i) out.write(slice.data(), static_cast<std::streamsize>(slice.size()));
  }
  std::vector<double> upload_times, finish_times, cat_times, resident;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto begun = office.service().handle_command(
        "media_begin", JsonValue{{"name", "big.mp4"}, {"mime", "video/mp4"}, {"role", "public"}});
    const std::string id = begun.value()["id"];
    JsonValue chunk{{"id", id}, {"offset", 0}, {"data", text}};
    for (int i = 0; i < kUploadChunks; ++i) {
      chunk["offset"] = static_cast<std::uint64_t>(i) * kChunk;
      if (!office.service().handle_command("media_chunk", chunk).ok()) state.SkipWithError("chunk failed");
    }
    // The finish is timed on its own as well, inside the whole upload time.
    const auto finish_start = Clock::now();
    if (!office.service().handle_command("media_finish", JsonValue{{"id", id}}).ok()) state.SkipWithError("finish");
    const double upload = seconds_since(start);
    finish_times.push_back(seconds_since(finish_start));

    const std::filesystem::path copy = office.folder() / "copy.bin";
    const auto cat_start = Clock::now();
    // The && makes a failed cat or sync show in the exit status. The time includes starting the
    // shell and its commands.
    const std::string command = fmt::format("cat '{}' > '{}' && sync '{}'", source.string(), copy.string(), copy.string());
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
    const double cat = seconds_since(cat_start);

    upload_times.push_back(upload);
    cat_times.push_back(cat);
    // Only the upload is handed to the library as iteration time; the cat and the clean-up do not
    // enter it.
    state.SetIterationTime(upload);
    (void)office.service().handle_command("media_cancel", JsonValue{{"id", id}});
    std::filesystem::remove(copy);
    // Read after the clean-up, so that growth from one iteration to the next points to memory that
    // was kept.
    resident.push_back(static_cast<double>(resident_bytes()) / (1 << 20));
  }
  std::filesystem::remove(source);
  state.counters["upload_median_s"] = median(upload_times);
  state.counters["finish_median_s"] = median(finish_times);
  state.counters["cat_median_s"] = median(cat_times);
  state.counters["ratio"] = median(upload_times) / median(cat_times);
  // A chunk is 1 MiB, so the chunk count is the size in MiB: 200 over a median of 2.0 s is 100
  // MiB/s.
  state.counters["upload_MiB_per_s"] = kUploadChunks / median(upload_times);
  state.counters["rss_first_MiB"] = resident.front();
  state.counters["rss_last_MiB"] = resident.back();
  state.SetBytesProcessed(state.iterations() * kUploadChunks * static_cast<std::int64_t>(kChunk));
}
BENCHMARK(BM_Upload200MiB)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The photos' folder on another file system, behind a link from the data
// folder in the system's temporary folder.
void BM_UploadAcrossDisks(benchmark::State& state) {
  constexpr int kPhotoChunks = 8;
  const char* given = std::getenv("HESTO_BENCH_OTHER_DISK");
  // An unset and an empty variable both fall back to /dev/shm.
  const std::filesystem::path other_disk = given != nullptr && *given != '\0' ? given : "/dev/shm";
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / fmt::format("hesto-across-bench-{}", ::getpid());
  const std::filesystem::path other = other_disk / fmt::format("hesto-across-bench-{}", ::getpid());
  std::filesystem::create_directories(folder / "data");
  std::filesystem::create_directories(other / "media");
  // Declared before the service, so it is destroyed after it: the folders go only once the service
  // is gone. It also clears them on the early return below.
  struct Cleanup {
    std::filesystem::path a, b;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(a, ec);
      std::filesystem::remove_all(b, ec);
    }
  } cleanup{folder, other};
  struct stat data_disk {}, media_disk {};
  // Device numbers tell file systems apart. On one and the same device the finish would not have
  // to copy, and the figure would not measure what it is for.
  if (::stat(folder.c_str(), &data_disk) != 0 || ::stat(other.c_str(), &media_disk) != 0 ||
      data_disk.st_dev == media_disk.st_dev) {
    state.SkipWithError("HESTO_BENCH_OTHER_DISK must name a folder on a file system other than the temporary folder's");
    return;
  }
  // The link has to stand before the media store is opened, so that data/media leads to the other
  // disk from the start.
  std::filesystem::create_symlink(other / "media", folder / "data" / "media");
  auto store = open_store(folder / "data" / "hesto.sqlite");
  if (!store.ok()) std::abort();
  auto backend = std::make_unique<Backend>(std::move(store).value(), folder / "data", shared_real_clock());
  if (!open_media_store(*backend).ok()) std::abort();
  open_session(backend->session);
  CommandService service(std::move(backend));

  std::string photo = pattern(kPhotoChunks * kChunk, 13);
  photo[0] = '\xFF';  // a JPEG by its first bytes
  photo[1] = '\xD8';
  photo[2] = '\xFF';
  std::vector<std::string> texts;
  // Each chunk is encoded on its own because 1,048,576 bytes are no multiple of 3: one long
  // encoding could not be cut at the chunk borders.
  for (int i = 0; i < kPhotoChunks; ++i) texts.push_back(base64(std::string_view(photo).substr(i * kChunk, kChunk)));
  const std::filesystem::path source = folder / "photo.jpg";
  {
    std::ofstream out(source, std::ios::binary);
    out.write(photo.data(), static_cast<std::streamsize>(photo.size()));
  }
  const std::filesystem::path copy = other / "copy.jpg";
  const std::string cp = fmt::format("cp '{}' '{}' && sync '{}'", source.string(), copy.string(), copy.string());

  std::vector<double> upload_times, finish_times, cp_times, resident;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto begun = service.handle_command("media_begin",
                                        JsonValue{{"name", "photo.jpg"}, {"mime", "image/jpeg"}, {"role", "document"}});
    const std::string id = begun.value()["id"];
    JsonValue chunk{{"id", id}, {"offset", 0}, {"data", ""}};
    for (int i = 0; i < kPhotoChunks; ++i) {
      chunk["offset"] = static_cast<std::uint64_t>(i) * kChunk;
      chunk["data"] = texts[i];
      if (!service.handle_command("media_chunk", chunk).ok()) state.SkipWithError("chunk failed");
    }
    const auto finish_start = Clock::now();
    if (!service.handle_command("media_finish", JsonValue{{"id", id}}).ok()) state.SkipWithError("finish failed");
    const double upload = seconds_since(start);
    finish_times.push_back(seconds_since(finish_start));

    const auto cp_start = Clock::now();
    if (std::system(cp.c_str()) != 0) state.SkipWithError("cp failed");
    cp_times.push_back(seconds_since(cp_start));
    upload_times.push_back(upload);
    state.SetIterationTime(upload);

    // Reads the file by its path on the other disk and not through the link, which shows that the
    // bytes landed there. This happens after both times are taken.
    std::ifstream stored(other / "media" / id, std::ios::binary);
    const std::string back((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    if (back != photo) state.SkipWithError("the stored photo is not the photo");
    (void)service.handle_command("media_cancel", JsonValue{{"id", id}});
    std::filesystem::remove(copy);
    resident.push_back(static_cast<double>(resident_bytes()) / (1 << 20));
  }
  const double ratio = median(upload_times) / median(cp_times);
  fmt::print("photo upload of {} MiB across disks: {:.1f} ms (the finish {:.1f} ms); cp + sync to that disk: {:.1f} ms; "
             "ratio {:.2f}x (goal <= 1.5x)\n",
             kPhotoChunks, median(upload_times) * 1000, median(finish_times) * 1000, median(cp_times) * 1000, ratio);
  fmt::print("resident memory after each upload across disks (MiB):");
  for (double r : resident) fmt::print(" {:.1f}", r);
  fmt::print("\n");
  state.counters["ratio"] = ratio;
  state.counters["rss_first_MiB"] = resident.front();
  state.counters["rss_last_MiB"] = resident.back();
}
BENCHMARK(BM_UploadAcrossDisks)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);

// The ranges of one run: every thread its own offsets, 1 MiB each.
std::vector<std::uint64_t> range_starts(unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> starts(kThreads * kRangesPerThread);
  // The remainder keeps a whole range inside the video: the largest start is 66,060,287, whose
  // last byte 67,108,862 is still below the size of 67,108,864.
  for (auto& start : starts) start = rng() % (kVideoBytes - kChunk);
  return starts;
}

void BM_Ranges50Concurrent(benchmark::State& state) {
  Office& office = Office::get();
  const std::filesystem::path video = office.folder() / "data" / "media" / office.video_id();
  const std::string path = "/media/" + office.video_id();
  std::vector<double> scheme_times, floor_times, scheme_peaks, floor_peaks, resident;
  unsigned seed = 1;
  for (auto _ : state) {
    // Each iteration gets new ranges, but the service and pread read the same ones within it.
    const std::vector<std::uint64_t> starts = range_starts(seed++);
    std::atomic<std::uint64_t> served{0};

    const std::uint64_t base = resident_bytes();
    PeakSampler scheme_peak;
    const auto start = Clock::now();
    {
      // A jthread joins when destroyed, so leaving this block waits for all 50 and the time taken
      // after it covers them.
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          MediaLookup lookup = [&](std::string_view id) {
            return office.service().with_backend([&](Backend& backend) { return open_media_for_view(backend, id); });
          };
          std::vector<char> buffer(65536);
          for (int r = 0; r < kRangesPerThread; ++r) {
            // Thread t owns the four slots from t * 4: thread 2 reads 8 to 11.
            const std::uint64_t from = starts[t * kRangesPerThread + r];
            // Both ends of a byte range are inclusive: from 0 it is bytes=0-1048575.
            const std::string range = fmt::format("bytes={}-{}", from, from + kChunk - 1);
            MediaResponse response = serve_media_request(lookup, real_file_system(), path, "", range);
            if (response.status != 206) std::abort();
            for (;;) {
              auto got = response.read(buffer.data(), buffer.size());
              if (!got.ok()) std::abort();
              // A read of zero bytes marks the end of the body.
              if (*got == 0) break;
              served += *got;
            }
          }
        });
      }
    }
    const double scheme = seconds_since(start);
    // The lower of the two resident figures is the base: with 100 MiB before, a peak of 112 and 98
    // now, the extra is 14 MiB, not 12.
    scheme_peaks.push_back(static_cast<double>(scheme_peak.stop() - std::min(base, resident_bytes())) / (1 << 20));

    const std::uint64_t floor_base = resident_bytes();
    PeakSampler floor_peak;
    const auto floor_start = Clock::now();
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          const int fd = ::open(video.c_str(), O_RDONLY | O_CLOEXEC);
          std::vector<char> buffer(65536);
          for (int r = 0; r < kRangesPerThread; ++r) {
            std::uint64_t at = starts[t * kRangesPerThread + r];
            std::uint64_t left = kChunk;
            while (left > 0) {
              // pread may return fewer bytes than asked, so position and remainder move by what
              // came. It takes its offset as an argument and leaves the file position alone.
              const ssize_t n = ::pread(fd, buffer.data(), std::min<std::uint64_t>(left, buffer.size()), static_cast<off_t>(at));
              // Also catches a failed open, since pread on -1 answers -1.
              if (n <= 0) std::abort();
              at += static_cast<std::uint64_t>(n);
              left -= static_cast<std::uint64_t>(n);
            }
          }
          ::close(fd);
        });
      }
    }
    const double floor = seconds_since(floor_start);
    floor_peaks.push_back(static_cast<double>(floor_peak.stop() - std::min(floor_base, resident_bytes())) / (1 << 20));

    // 50 x 4 x 1,048,576 = 209,715,200 bytes; a body cut short in one thread leaves the sum below
    // that.
    if (served != static_cast<std::uint64_t>(kThreads) * kRangesPerThread * kChunk) state.SkipWithError("short answers");
    scheme_times.push_back(scheme);
    floor_times.push_back(floor);
    state.SetIterationTime(scheme);
    resident.push_back(static_cast<double>(resident_bytes()) / (1 << 20));
  }
  // Each range is 1 MiB, so the number of ranges, 200, is also the MiB read.
  const double mib = static_cast<double>(kThreads * kRangesPerThread);
  state.counters["scheme_MiB_per_s"] = mib / median(scheme_times);
  state.counters["pread_MiB_per_s"] = mib / median(floor_times);
  state.counters["ratio"] = median(scheme_times) / median(floor_times);
  state.counters["scheme_peak_extra_MiB"] = median(scheme_peaks);
  state.counters["pread_peak_extra_MiB"] = median(floor_peaks);
  state.counters["rss_first_MiB"] = resident.front();
  state.counters["rss_last_MiB"] = resident.back();
}
BENCHMARK(BM_Ranges50Concurrent)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hesto
