// Reading ZIP archives (backups, update packages): the central directory,
// entry lookup and the decompressed bytes of an entry, with every byte of the
// file read through a RandomAccessSource (the FileSystem seam in the program).
//
// libzip does the ZIP work (ZIP64 records, deflate, the CRC-32 test at the end
// of an entry). A failure is damaged when the file's content is at fault (no
// end record, bad offsets, an unsupported method, a CRC or deflate failure, a
// file cut short) and not damaged when the source itself failed to read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "files/io_error.h"
#include "base/expected.h"
#include "base/result.h"

namespace hesto {

// Reads of an open file at any offset.
class RandomAccessSource {
 public:
  virtual ~RandomAccessSource() = default;
  virtual IoResult<std::uint64_t> size() = 0;
  // Reads up to `length` bytes at `offset`; fewer only at the end of the file.
  virtual IoResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) = 0;
};

// A regular file opened through the FileSystem seam as a RandomAccessSource
// (links followed; anything but a regular file is refused as open_read says).
IoResult<std::unique_ptr<RandomAccessSource>> open_for_reading(FileSystem& fs, const std::filesystem::path& path);

struct ZipReadFailure {
  bool damaged = true;
  std::optional<IoError> io;  // the source's failure, when not damaged
  std::string description;    // English, for log lines
};

template <class T>
using ZipReadResult = Expected<T, ZipReadFailure>;

struct ZipEntryInfo {
  std::uint64_t index = 0;
  std::string name;
  std::uint64_t size = 0;             // recorded uncompressed size
  std::uint64_t compressed_size = 0;  // recorded compressed size
  std::uint16_t method = 0;
  bool encrypted = false;
  bool regular_file = true;  // false for an entry marked as a link, folder or device
  // The Unix mode (type and permission bits) from the entry's external
  // attributes; 0 when the archive gives none.
  std::uint32_t unix_mode = 0;
};

class ZipEntryStream;

class ZipArchiveReader {
 public:
  // Reads the central directory (with libzip's consistency checks).
  static ZipReadResult<std::unique_ptr<ZipArchiveReader>> open(std::unique_ptr<RandomAccessSource> source);
  ~ZipArchiveReader();
  ZipArchiveReader(const ZipArchiveReader&) = delete;
  ZipArchiveReader& operator=(const ZipArchiveReader&) = delete;

  // Every entry of the central directory, in order.
  const std::vector<ZipEntryInfo>& entries() const { return entries_; }
  // The first entry of exactly that name, if any.
  const ZipEntryInfo* find(std::string_view name) const;
  // Opens an entry for reading its decompressed bytes.
  ZipReadResult<std::unique_ptr<ZipEntryStream>> open_entry(const ZipEntryInfo& entry);

  struct State;

 private:
  explicit ZipArchiveReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::vector<ZipEntryInfo> entries_;
};

class ZipEntryStream {
 public:
  ~ZipEntryStream();
  // Up to `length` decompressed bytes; 0 at the end. The CRC-32 is tested at
  // the end of the entry.
  ZipReadResult<std::size_t> read(char* buffer, std::size_t length);

 private:
  friend class ZipArchiveReader;
  ZipEntryStream(ZipArchiveReader::State* state, void* file) : state_(state), file_(file) {}
  ZipArchiveReader::State* state_;
  void* file_;
};

}  // namespace hesto
