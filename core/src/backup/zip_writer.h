// A streaming writer of ZIP archives in the one layout that backup files use.
//
// Why not libzip: libzip writes an archive only at zip_close, through its own
// temporary file beside the target, and puts the ZIP64 extra field into a
// local header only when it cannot tell an entry's size. Backup files must be
// written under their ".hestobak.part" name through the FileSystem seam (so a
// crash or a full disk leaves only that name), each file must be read once
// and hashed while it is packed, and every local header must carry the ZIP64
// extended-information field. This writer does exactly that on zlib.
//
// Layout of every entry (PKWARE APPNOTE 6.3):
// - local header: version needed 4.5, no flags, the method (stored or
//   deflate at level 6), DOS time 1980-01-01 00:00:00, CRC-32, both 32-bit
//   sizes 0xFFFFFFFF and a ZIP64 extra field (0x0001) holding the two sizes;
//   CRC and sizes are patched in place once the entry is complete;
// - no data descriptor;
// - central header: made by Unix (3) / 4.5, external attributes of a regular
//   file with mode 0644, a ZIP64 extra field only for the sizes or offset that
//   need it;
// - the ZIP64 end records only when counts or offsets need them; no comment.
//
// The plain form (ZipForm::Plain, for files that are not backups, such as the
// support file) has no ZIP64 field anywhere: version needed 2.0, the 32-bit
// sizes patched in place; an archive that would need ZIP64 fails instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "files/io_error.h"
#include "base/expected.h"
#include "base/result.h"

namespace hesto {

// Where the archive's bytes go: appended in order, with small patches of
// bytes already written (the local headers).
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  virtual IoStatus append(std::string_view bytes) = 0;
  // Overwrites bytes already appended; never extends the archive.
  virtual IoStatus write_at(std::uint64_t offset, std::string_view bytes) = 0;
};

// The sink of an archive written straight into a file of the FileSystem seam.
class FileSink final : public ArchiveSink {
 public:
  explicit FileSink(WritableFile& file) : file_(file) {}
  IoStatus append(std::string_view bytes) override { return file_.append(bytes); }
  IoStatus write_at(std::uint64_t offset, std::string_view bytes) override { return file_.write_at(offset, bytes); }

 private:
  WritableFile& file_;
};

// A failure of the writer: an I/O failure of the sink, or a failure of the
// writer itself (zlib, misuse) described in English.
struct ZipWriteFailure {
  std::optional<IoError> io;
  std::string description;
};

template <class T>
using ZipWriteResult = Expected<T, ZipWriteFailure>;

enum class ZipMethod : std::uint16_t { Stored = 0, Deflated = 8 };

enum class ZipForm { Zip64Headers, Plain };

class ZipWriter {
 public:
  explicit ZipWriter(ArchiveSink& sink, ZipForm form = ZipForm::Zip64Headers);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts an entry; the previous one must have been finished. `name` is
  // ASCII with "/" separators (not checked here).
  ZipWriteResult<void> begin_entry(std::string_view name, ZipMethod method);
  // Appends uncompressed bytes to the open entry.
  ZipWriteResult<void> write(std::string_view bytes);
  // Ends the open entry and patches its local header.
  ZipWriteResult<void> finish_entry();
  // Writes the central directory and the end records. No entry may be open.
  ZipWriteResult<void> finish();

  // Bytes handed to the sink so far.
  std::uint64_t archive_size() const { return offset_; }

 private:
  struct Entry {
    std::string name;
    ZipMethod method;
    std::uint64_t header_offset = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
  };
  ZipWriteResult<void> emit(std::string_view bytes);
  ZipWriteResult<void> drain_deflate(int flush);

  ArchiveSink& sink_;
  ZipForm form_;
  std::uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  bool open_ = false;
  bool finished_ = false;
  struct Deflater;
  Deflater* deflater_ = nullptr;
  std::string out_buffer_;
};

}  // namespace hesto
