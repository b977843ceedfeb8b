// The backup archive reader and the restore verifier, fed any file.
// First the ZIP reader over the bytes in memory: the directory, the manifest
// and every entry read to its end (at most 64 MiB per input). Then the whole
// verifier of a restore on the same bytes as a file: it must refuse with a
// coded error or unpack, and it must leave no work folder behind when it
// refuses.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "backup/backup_read.h"
#include "backup/restore_prepare.h"
#include "zip/zip_reader.h"

namespace {

using namespace hesto;
namespace fs = std::filesystem;

class MemorySource : public RandomAccessSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  IoResult<std::uint64_t> size() override { return std::uint64_t{size_}; }
  IoResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
    if (offset >= size_) return std::size_t{0};
    const std::size_t n = std::min<std::uint64_t>(length, size_ - offset);
    std::memcpy(buffer, data_ + offset, n);
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

void read_in_memory(const std::uint8_t* data, std::size_t size) {
  auto archive = ZipArchiveReader::open(std::make_unique<MemorySource>(data, size));
  if (!archive) return;
  (void)read_backup_manifest(**archive);
  std::uint64_t budget = 64u << 20;
  static char buffer[65536];
  for (const ZipEntryInfo& entry : (*archive)->entries()) {
    auto stream = (*archive)->open_entry(entry);
    if (!stream) continue;
    for (;;) {
      auto got = (*stream)->read(buffer, sizeof buffer);
      if (!got || *got == 0) break;
      if (*got > budget) return;
      budget -= *got;
    }
  }
}

const fs::path& scratch() {
  static const fs::path folder = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path made = base / ("hesto-fuzz-backup-" + std::to_string(::getpid()));
    fs::create_directories(made / "data");
    return made;
  }();
  return folder;
}

void verify_as_file(const std::uint8_t* data, std::size_t size) {
  const fs::path file = scratch() / "input.hestobak";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const fs::path data_dir = scratch() / "data";
  auto prepared = prepare_restore(data_dir, file);
  if (prepared) {
    discard_prepared_restore(*prepared);
  } else if (prepared.error().code.empty()) {
    std::abort();  // a refusal always carries its code
  }
  for (const auto& item : fs::directory_iterator(data_dir)) {
    if (item.path().filename().string().rfind("restore-work-", 0) == 0) std::abort();  // left behind
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_in_memory(data, size);
  verify_as_file(data, size);
  return 0;
}
