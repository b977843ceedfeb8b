// The archive layout checked by independent readers: unzip -t, zipinfo -v and
// Python's zipfile, plus a byte-level look at every local header.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "zip/zip_reader.h"
#include "backup/zip_writer.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

using hesto::testing::TempFolder;

// Keeps the archive in memory. append grows it, while write_at only replaces bytes already there
// and answers EINVAL for a range that runs past the end.
class StringSink final : public ArchiveSink {
 public:
  std::string bytes;
  IoStatus append(std::string_view data) override {
    bytes.append(data);
    return {};
  }
  IoStatus write_at(std::uint64_t offset, std::string_view data) override {
    if (offset + data.size() > bytes.size()) return IoError{EINVAL};
    std::memcpy(bytes.data() + offset, data.data(), data.size());
    return {};
  }
};

// Serves an archive from memory. With a nonzero fail_errno, reads at offset 0 still work and reads
// at other offsets fail with that code, which imitates a disk that fails partway.
class StringSource final : public RandomAccessSource {
 public:
  explicit StringSource(std::string data, int fail_errno = 0) : data_(std::move(data)), fail_errno_(fail_errno) {}
  IoResult<std::uint64_t> size() override { return data_.size(); }
  IoResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
    if (fail_errno_ != 0 && offset > 0) return IoError{fail_errno_};
    // Zero bytes means the end of the data. The test also keeps the subtraction below from going
    // under zero.
    if (offset >= data_.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(length, data_.size() - offset);
    std::memcpy(buffer, data_.data() + offset, n);
    return n;
  }

 private:
  std::string data_;
  int fail_errno_;
};

// status is what pclose returns, a wait status and not a bare exit code; 0 still means a normal
// exit with code 0. It stays -1 when the pipe could not be opened.
struct Command {
  int status;
  std::string output;
};

// Standard error is folded into the output, so a tool's complaint shows up in the message of a
// failed expectation.
Command run(const std::string& command) {
  Command result{-1, {}};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // Closed only after the output has been read to its end, so the command is not cut off while
  // still writing. pclose then waits for it to exit.
  result.status = ::pclose(pipe);
  return result;
}

// The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes on each run and a
// failure can be repeated.
std::string pseudo_random(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

struct Sample {
  std::string name;
  ZipMethod method;
  std::string content;
};

// Writes the samples in order, feeding each content in pieces. 300000 bytes make 300 writes at the
// default size, or 387 at 777, the last one of 78 bytes. An empty content makes no write call, so
// begin_entry is followed directly by finish_entry.
std::string write_archive(const std::vector<Sample>& samples, std::size_t write_piece = 1000) {
  StringSink sink;
  ZipWriter writer(sink);
  for (const Sample& s : samples) {
    // EXPECT and not ASSERT, because the ASSERT macros can only be used in functions that return
    // void.
    EXPECT_TRUE(writer.begin_entry(s.name, s.method).ok());
    for (std::size_t at = 0; at < s.content.size(); at += write_piece) {
      EXPECT_TRUE(writer.write(std::string_view(s.content).substr(at, write_piece)).ok());
    }
    EXPECT_TRUE(writer.finish_entry().ok());
  }
  EXPECT_TRUE(writer.finish().ok());
  // The writer's own count must match the bytes that the sink really holds.
  EXPECT_EQ(writer.archive_size(), sink.bytes.size());
  return sink.bytes;
}

// Covers a long, repetitive deflated text, random stored bytes, an empty stored entry and a short
// deflated one. The tests below depend on this set: they count four entries, two for each method,
// and the Python script lists the names in this order.
std::vector<Sample> backup_like_samples() {
  std::string database;
  for (int i = 0; i < 20000; ++i) database += "row " + std::to_string(i) + " of the office table\n";
  return {
      {"hesto.sqlite", ZipMethod::Deflated, database},
      {"media/0f8fad5b-d9cb-469f-a165-70867728950e", ZipMethod::Stored, pseudo_random(300000, 1)},
      {"media/7c9e6679-7425-40de-944b-e07fc1f90ae7", ZipMethod::Stored, ""},
      {"manifest.json", ZipMethod::Deflated, "{\n  \"format\": \"hesto-backup\"\n}"},
  };
}

void save(const std::filesystem::path& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // A failed ASSERT returns from save alone. The calling test is marked as failed but goes on to
  // its next line.
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

TEST(ZipLayout, PassesUnzipTest) {
  TempFolder dir;
  save(dir / "a.hestobak", write_archive(backup_like_samples()));
  Command test = run("unzip -t " + (dir / "a.hestobak").string());
  EXPECT_EQ(test.status, 0) << test.output;
  EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output;
}

TEST(ZipLayout, ZipinfoShowsFixedTimeUnixModeAndVersion45) {
  TempFolder dir;
  save(dir / "a.hestobak", write_archive(backup_like_samples()));
  Command info = run("zipinfo -v " + (dir / "a.hestobak").string());
  ASSERT_EQ(info.status, 0) << info.output;
  // Counts how often a text occurs in the output. The needles include the padding of zipinfo's
  // columns, so they must match its layout space for space.
  auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = info.output.find(needle); at != std::string::npos; at = info.output.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), 4u) << info.output;
  EXPECT_EQ(count("file system or operating system of origin:      Unix"), 4u);
  EXPECT_EQ(count("minimum software version required to extract:   4.5"), 4u);
  EXPECT_EQ(count("Unix file attributes (100644 octal):            -rw-r--r--"), 4u);
  EXPECT_EQ(count("compression method:                             deflated"), 2u);
  EXPECT_EQ(count("compression method:                             none (stored)"), 2u);
  EXPECT_NE(info.output.find("There is no zipfile comment."), std::string::npos);
  EXPECT_EQ(count("There is no file comment."), 4u);
}

// Python's zipfile reads the archive and every local header is checked byte
// by byte: version 45, 32-bit sizes 0xFFFFFFFF, a ZIP64 extra field with the
// true sizes, and the entries in order.
TEST(ZipLayout, PythonZipfileAndLocalZip64Fields) {
  TempFolder dir;
  save(dir / "a.hestobak", write_archive(backup_like_samples()));
  // The local header is unpacked as 30 bytes. The date 0x21 is 33, month 1 shifted left by 5 plus
  // day 1, with a year of 0 that stands for 1980. The extra field is 20 bytes, a 4-byte head and
  // two 8-byte sizes; unpack demands that exact length, so no second extra field may follow.
  const std::string script = R"PY(
import struct, sys, zipfile
path = sys.argv[1]
z = zipfile.ZipFile(path)
assert z.testzip() is None
names = [i.filename for i in z.infolist()]
assert names == ['hesto.sqlite', 'media/0f8fad5b-d9cb-469f-a165-70867728950e', 'media/7c9e6679-7425-40de-944b-e07fc1f90ae7', 'manifest.json'], names
data = open(path, 'rb').read()
for i in z.infolist():
    assert i.date_time == (1980, 1, 1, 0, 0, 0), i.date_time
    assert i.create_system == 3
    assert (i.external_attr >> 16) == 0o100644, oct(i.external_attr >> 16)
    assert i.comment == b''
    want = zipfile.ZIP_STORED if i.filename.startswith('media/') else zipfile.ZIP_DEFLATED
    assert i.compress_type == want
    sig, need, flags, method, t, d, crc, c32, u32, nlen, xlen = struct.unpack('<IHHHHHIIIHH', data[i.header_offset:i.header_offset + 30])
    assert sig == 0x04034b50 and need == 45 and flags == 0 and t == 0 and d == 0x21
    assert crc == i.CRC and c32 == 0xFFFFFFFF and u32 == 0xFFFFFFFF
    extra = data[i.header_offset + 30 + nlen:i.header_offset + 30 + nlen + xlen]
    tag, size, usize, csize = struct.unpack('<HHQQ', extra)
    assert (tag, size) == (1, 16) and usize == i.file_size and csize == i.compress_size, (usize, csize)
    assert z.read(i.filename) is not None
assert z.comment == b''
print('ok')
)PY";
  save(dir / "check.py", script);
  Command check = run("/usr/bin/python3 " + (dir / "check.py").string() + " " + (dir / "a.hestobak").string());
  EXPECT_EQ(check.status, 0) << check.output;
  // The script prints this only after its last assertion. A failed one ends Python with a nonzero
  // status and a traceback, which run captures.
  EXPECT_EQ(check.output, "ok\n");
}

// 70000 entries are more than the 65535 that the 16-bit count in the plain end record can hold.
// Reading the last entry as well shows that the directory can be followed to its end.
TEST(ZipLayout, ManyEntriesTakeTheZip64EndRecords) {
  std::vector<Sample> samples;
  for (int i = 0; i < 70000; ++i) samples.push_back({"media/" + std::to_string(i), ZipMethod::Stored, "x"});
  TempFolder dir;
  save(dir / "many.zip", write_archive(samples));
  const std::string script =
      "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(len(z.infolist()), z.read('media/69999'))\n";
  save(dir / "check.py", script);
  Command check = run("/usr/bin/python3 " + (dir / "check.py").string() + " " + (dir / "many.zip").string());
  EXPECT_EQ(check.output, "70000 b'x'\n");
}

TEST(ZipReader, ReadsBackWhatWasWritten) {
  const auto samples = backup_like_samples();
  // Writing in pieces of 777 and reading in blocks of up to 5000 keeps the two sides out of step,
  // so piece borders must not show in the content.
  auto reader = ZipArchiveReader::open(std::make_unique<StringSource>(write_archive(samples, 777)));
  ASSERT_TRUE(reader.ok()) << reader.error().description;
  ASSERT_EQ(reader.value()->entries().size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const ZipEntryInfo& entry = reader.value()->entries()[i];
    EXPECT_EQ(entry.name, samples[i].name);
    EXPECT_EQ(entry.size, samples[i].content.size());
    EXPECT_TRUE(entry.regular_file);
    auto stream = reader.value()->open_entry(entry);
    ASSERT_TRUE(stream.ok());
    std::string content;
    char buffer[5000];
    for (;;) {
      auto got = stream.value()->read(buffer, sizeof buffer);
      ASSERT_TRUE(got.ok()) << got.error().description;
      // A read of zero bytes ends the entry. For the empty sample this must happen before any
      // content arrives.
      if (got.value() == 0) break;
      content.append(buffer, got.value());
    }
    EXPECT_EQ(content, samples[i].content) << samples[i].name;
  }
}

// Returns the first failure met while opening the archive, opening an entry or reading it. Entries
// are read to their end because a checksum can only be judged once all the bytes have passed. If
// nothing fails, the test is marked as failed and an empty result is returned.
ZipReadFailure read_all_failure(std::string archive, int fail_errno = 0) {
  auto reader = ZipArchiveReader::open(std::make_unique<StringSource>(std::move(archive), fail_errno));
  if (!reader.ok()) return reader.error();
  for (const ZipEntryInfo& entry : reader.value()->entries()) {
    auto stream = reader.value()->open_entry(entry);
    if (!stream.ok()) return stream.error();
    char buffer[4096];
    for (;;) {
      auto got = stream.value()->read(buffer, sizeof buffer);
      if (!got.ok()) return got.error();
      if (got.value() == 0) break;
    }
  }
  ADD_FAILURE() << "the archive read without failure";
  return {};
}

TEST(ZipReader, DamageAndReadFailuresAreTold) {
  const std::string good = write_archive(backup_like_samples());
  // The end record takes 22 bytes when there is no archive comment, so cutting 30 removes it
  // whole.
  EXPECT_TRUE(read_all_failure(good.substr(0, good.size() - 30)).damaged);  // cut short
  EXPECT_TRUE(read_all_failure("plain text, not an archive").damaged);
  std::string flipped = good;
  // The first match is the name in the local header, since the central directory comes later.
  // Skipping the 42-byte name and the 20-byte extra field leads to the stored data, and 1000 more
  // lands well inside its 300000 bytes.
  const std::size_t media_data = flipped.find("media/0f8f") + 42 + 20 + 1000;
  flipped[media_data] = static_cast<char>(flipped[media_data] ^ 0x55);  // inside stored bytes: CRC fails
  EXPECT_TRUE(read_all_failure(flipped).damaged);
  // The archive itself is sound here, so the failure must carry the system's code and must not be
  // reported as damage.
  const ZipReadFailure io = read_all_failure(good, EACCES);
  EXPECT_FALSE(io.damaged);
  ASSERT_TRUE(io.io.has_value());
  EXPECT_EQ(io.io->code, EACCES);
}

// Tries the calls out of order: write with no entry open, a second begin_entry while "a" is open,
// and finish before "a" has been finished. Each must answer with an error.
TEST(ZipWriterUse, RefusesMisuse) {
  StringSink sink;
  ZipWriter writer(sink);
  EXPECT_FALSE(writer.write("x").ok());
  ASSERT_TRUE(writer.begin_entry("a", ZipMethod::Stored).ok());
  EXPECT_FALSE(writer.begin_entry("b", ZipMethod::Stored).ok());
  EXPECT_FALSE(writer.finish().ok());
}

}  // namespace
}  // namespace hesto
