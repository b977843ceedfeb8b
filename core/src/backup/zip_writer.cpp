/*
 * Packs entries one after another into an ArchiveSink and closes them with a central directory.
 * Calls must run begin_entry, write as often as needed, finish_entry, and finally finish; open_
 * and finished_ reject other orders. Appended bytes pass through emit, which keeps offset_ equal
 * to the archive's length, while finish_entry patches earlier bytes directly in the sink. Each
 * Entry collects its CRC, sizes and header offset as data flows through write and drain_deflate,
 * and finish later turns these records into the directory.
 */
#include "backup/zip_writer.h"

#include <zlib.h>

#include <cstring>
#include <limits>

namespace hesto {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kVersion45 = 45;
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kMadeByUnix20 = (3 << 8) | 20;
constexpr std::uint16_t kMadeByUnix45 = (3 << 8) | 45;
constexpr std::uint16_t kDosTime = 0;                         // 00:00:00
// DOS dates pack years since 1980 from bit 9, the month from bit 5 and the day below, so this is
// 0x0021.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
// The upper 16 bits of the external attributes hold the Unix mode, hence the shift.
constexpr std::uint32_t kRegularFile0644 = (0100644u) << 16;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;
constexpr std::size_t kOutChunk = 256 * 1024;

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12. The wider helpers
// follow the same rule.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Leaves io empty, which lets callers tell the writer's own failures, zlib's included, from those
// of the sink.
ZipWriteFailure misuse(std::string text) { return ZipWriteFailure{std::nullopt, std::move(text)}; }

}  // namespace

struct ZipWriter::Deflater {
  // Value-initialised because deflateInit2 reads the allocator pointers; null ones select zlib's
  // default allocator.
  z_stream stream{};
};

ZipWriter::ZipWriter(ArchiveSink& sink, ZipForm form) : sink_(sink), form_(form) {}

// Only releases zlib's state. It doesn't call finish, so an archive abandoned early has no central
// directory.
ZipWriter::~ZipWriter() {
  if (deflater_ != nullptr) {
    deflateEnd(&deflater_->stream);
    delete deflater_;
  }
}

// Moves offset_ only after the sink accepts the bytes. Empty input succeeds without touching the
// sink, which is common when deflate is still buffering.
ZipWriteResult<void> ZipWriter::emit(std::string_view bytes) {
  if (bytes.empty()) return {};
  IoStatus written = sink_.append(bytes);
  if (!written.ok()) return ZipWriteFailure{written.error(), "write failed"};
  offset_ += bytes.size();
  return {};
}

ZipWriteResult<void> ZipWriter::begin_entry(std::string_view name, ZipMethod method) {
  if (finished_) return misuse("the archive is already finished");
  if (open_) return misuse("an entry is still open");
  if (name.empty() || name.size() > kMax16) return misuse("invalid entry name");
  const bool plain = form_ == ZipForm::Plain;
  // 0xFFFF and 0xFFFFFFFF are themselves the ZIP64 markers, so the plain form must stay below
  // them: at most 65534 entries.
  if (plain && (offset_ >= kMax32 || entries_.size() + 1 >= kMax16)) return misuse("the archive needs ZIP64");
  // The offset is captured before emit moves offset_ past the header; finish_entry computes its
  // patch positions from it.
  Entry entry{std::string(name), method, offset_};
  std::string header;
  // 30 fixed bytes, the name, and 20 for the ZIP64 field: a 4-byte tag and length plus two 8-byte
  // sizes.
  header.reserve(30 + name.size() + 20);
  put32(header, kLocalSignature);
  put16(header, plain ? kVersion20 : kVersion45);
  put16(header, 0);  // flags
  put16(header, static_cast<std::uint16_t>(method));
  put16(header, kDosTime);
  put16(header, kDosDate);
  put32(header, 0);  // CRC-32, patched
  put32(header, plain ? 0 : kMax32);  // compressed, patched when plain
  put32(header, plain ? 0 : kMax32);  // uncompressed, patched when plain
  put16(header, static_cast<std::uint16_t>(name.size()));
  put16(header, plain ? 0 : 20);
  header.append(name);
  if (!plain) {
    put16(header, 0x0001);
    put16(header, 16);
    // The ZIP64 field puts the uncompressed size first, the reverse of the 32-bit fields above.
    put64(header, 0);  // uncompressed, patched
    put64(header, 0);  // compressed, patched
  }
  HESTO_TRY(emit(header));
  if (method == ZipMethod::Deflated) {
    if (deflater_ == nullptr) {
      deflater_ = new Deflater();
      // Negative window bits produce raw deflate data without zlib's header and checksum, as ZIP
      // requires. The stream is set up once and then merely reset for later deflated entries.
      if (deflateInit2(&deflater_->stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete deflater_;
        deflater_ = nullptr;
        return misuse("deflate could not start");
      }
    } else if (deflateReset(&deflater_->stream) != Z_OK) {
      return misuse("deflate could not restart");
    }
  }
  // Recorded only after the header and the compressor are ready, so a failed start adds nothing to
  // the directory.
  entries_.push_back(std::move(entry));
  open_ = true;
  return {};
}

// Runs deflate until it has taken all pending input, or with Z_FINISH until the stream ends,
// passing each filled buffer to emit. Requires an open deflated entry with next_in and avail_in
// already set.
ZipWriteResult<void> ZipWriter::drain_deflate(int flush) {
  Entry& entry = entries_.back();
  z_stream& zs = deflater_->stream;
  out_buffer_.resize(kOutChunk);
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(out_buffer_.data());
    zs.avail_out = static_cast<uInt>(out_buffer_.size());
    const int rc = deflate(&zs, flush);
    if (rc == Z_STREAM_ERROR) return misuse("deflate failed");
    const std::size_t produced = out_buffer_.size() - zs.avail_out;
    HESTO_TRY(emit(std::string_view(out_buffer_.data(), produced)));
    entry.compressed += produced;
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return {};
      if (rc != Z_OK && rc != Z_BUF_ERROR) return misuse("deflate failed");
    } else if (zs.avail_in == 0 && zs.avail_out != 0) {
      return {};
    }
  }
}

ZipWriteResult<void> ZipWriter::write(std::string_view bytes) {
  if (!open_) return misuse("no entry is open");
  Entry& entry = entries_.back();
  while (!bytes.empty()) {
    // zlib counts in 32-bit units.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    const std::string_view chunk = bytes.substr(0, piece);
    // The CRC covers the uncompressed bytes and continues from the previous piece; zero is its
    // starting value.
    entry.crc = static_cast<std::uint32_t>(
        crc32_z(entry.crc, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size()));
    entry.uncompressed += chunk.size();
    if (entry.method == ZipMethod::Stored) {
      HESTO_TRY(emit(chunk));
      entry.compressed += chunk.size();
    } else {
      z_stream& zs = deflater_->stream;
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
      zs.avail_in = static_cast<uInt>(chunk.size());
      // All of the chunk's input is consumed before this returns successfully, so zlib needs
      // nothing from the caller's buffer afterwards.
      HESTO_TRY(drain_deflate(Z_NO_FLUSH));
    }
    bytes.remove_prefix(piece);
  }
  return {};
}

ZipWriteResult<void> ZipWriter::finish_entry() {
  if (!open_) return misuse("no entry is open");
  Entry& entry = entries_.back();
  if (entry.method == ZipMethod::Deflated) {
    deflater_->stream.next_in = nullptr;
    deflater_->stream.avail_in = 0;
    // Must come before the patches: the last compressed bytes, and with them the final compressed
    // size, exist only after this flush.
    HESTO_TRY(drain_deflate(Z_FINISH));
  }
  std::string crc;
  put32(crc, entry.crc);
  // The CRC follows 14 bytes of signature, version, flags, method, time and date.
  IoStatus patched = sink_.write_at(entry.header_offset + 14, crc);
  if (!patched.ok()) return ZipWriteFailure{patched.error(), "write failed"};
  std::string sizes;
  if (form_ == ZipForm::Plain) {
    // Sizes are known only now, after the data has been written. Failing here leaves the entry
    // open, so finish refuses as well.
    if (entry.compressed >= kMax32 || entry.uncompressed >= kMax32) return misuse("the archive needs ZIP64");
    put32(sizes, static_cast<std::uint32_t>(entry.compressed));
    put32(sizes, static_cast<std::uint32_t>(entry.uncompressed));
    patched = sink_.write_at(entry.header_offset + 18, sizes);
  } else {
    put64(sizes, entry.uncompressed);
    put64(sizes, entry.compressed);
    // Skips the fixed header, the name and the field's 4-byte tag and length. With an 8-byte name
    // and a header at 0, the sizes start at 42.
    patched = sink_.write_at(entry.header_offset + 30 + entry.name.size() + 4, sizes);
  }
  if (!patched.ok()) return ZipWriteFailure{patched.error(), "write failed"};
  open_ = false;
  return {};
}

ZipWriteResult<void> ZipWriter::finish() {
  if (finished_) return misuse("the archive is already finished");
  if (open_) return misuse("an entry is still open");
  const std::uint64_t directory_offset = offset_;
  std::string directory;
  for (const Entry& entry : entries_) {
    std::string extra;
    // Only values that don't fit go in, and their order is fixed: uncompressed, compressed,
    // offset. A small entry starting at 5 GiB carries just its offset, 8 bytes. Plain entries
    // never get here with such values, since begin_entry and finish_entry reject them.
    if (entry.uncompressed >= kMax32) put64(extra, entry.uncompressed);
    if (entry.compressed >= kMax32) put64(extra, entry.compressed);
    if (entry.header_offset >= kMax32) put64(extra, entry.header_offset);
    std::string zip64;
    if (!extra.empty()) {
      put16(zip64, 0x0001);
      put16(zip64, static_cast<std::uint16_t>(extra.size()));
      zip64 += extra;
    }
    put32(directory, kCentralSignature);
    put16(directory, form_ == ZipForm::Plain ? kMadeByUnix20 : kMadeByUnix45);
    put16(directory, form_ == ZipForm::Plain ? kVersion20 : kVersion45);
    put16(directory, 0);
    put16(directory, static_cast<std::uint16_t>(entry.method));
    put16(directory, kDosTime);
    put16(directory, kDosDate);
    put32(directory, entry.crc);
    put32(directory, entry.compressed >= kMax32 ? kMax32 : static_cast<std::uint32_t>(entry.compressed));
    put32(directory, entry.uncompressed >= kMax32 ? kMax32 : static_cast<std::uint32_t>(entry.uncompressed));
    put16(directory, static_cast<std::uint16_t>(entry.name.size()));
    put16(directory, static_cast<std::uint16_t>(zip64.size()));
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, kRegularFile0644);
    put32(directory, entry.header_offset >= kMax32 ? kMax32 : static_cast<std::uint32_t>(entry.header_offset));
    directory += entry.name;
    directory += zip64;
    // Flushing in chunks keeps a long directory from being held in memory whole; its size is
    // therefore measured from offset_ further down.
    if (directory.size() >= kOutChunk) {
      HESTO_TRY(emit(directory));
      directory.clear();
    }
  }
  HESTO_TRY(emit(directory));
  const std::uint64_t directory_size = offset_ - directory_offset;
  const std::uint64_t count = entries_.size();
  const bool needs_zip64 = count >= kMax16 || directory_size >= kMax32 || directory_offset >= kMax32;
  // Catches what the earlier checks can't: a plain entry starting at 3 GiB with 2 GiB of stored
  // data passes them, yet puts the directory beyond 4 GiB.
  if (needs_zip64 && form_ == ZipForm::Plain) return misuse("the archive needs ZIP64");
  std::string end;
  if (needs_zip64) {
    const std::uint64_t zip64_end_offset = offset_;
    put32(end, kZip64EndSignature);
    // Counts what follows this field: two 2-byte versions, two 4-byte disk numbers and four 8-byte
    // values.
    put64(end, 44);  // size of the rest of this record
    put16(end, kMadeByUnix45);
    put16(end, kVersion45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, directory_size);
    put64(end, directory_offset);
    put32(end, kZip64LocatorSignature);
    put32(end, 0);
    // The locator leads a reader from the end of the archive back to the ZIP64 record, which is
    // the first thing in this buffer.
    put64(end, zip64_end_offset);
    put32(end, 1);
  }
  // Written in both cases. Values capped at their maximum tell readers to take the real ones from
  // the ZIP64 record.
  put32(end, kEndSignature);
  put16(end, 0);
  put16(end, 0);
  put16(end, count >= kMax16 ? kMax16 : static_cast<std::uint16_t>(count));
  put16(end, count >= kMax16 ? kMax16 : static_cast<std::uint16_t>(count));
  put32(end, directory_size >= kMax32 ? kMax32 : static_cast<std::uint32_t>(directory_size));
  put32(end, directory_offset >= kMax32 ? kMax32 : static_cast<std::uint32_t>(directory_offset));
  put16(end, 0);
  HESTO_TRY(emit(end));
  finished_ = true;
  return {};
}

}  // namespace hesto
