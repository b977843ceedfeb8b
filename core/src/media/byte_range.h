// The byte range of a media request: reading the Range header and fitting
// it to the size of the file that answers.
//
// The reading is lenient, as the web view's media player expects: only the
// first range of a list counts, a start that is not a number counts as 0,
// an end that is not a number counts as open. The fitting follows HTTP: a
// range that names no byte of the file (it starts after the last byte, ends
// before it starts, asks for the last 0 bytes, or the file is empty) is
// unsatisfiable and answered 416 with "Content-Range: bytes */<size>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hesto {

// At most this many bytes answer one ranged request of the window's scheme
// (8 MiB): a caller that asks "bytes=0-" of a long file gets the first 8 MiB
// and asks on from there. A request without a Range header gets the whole
// file, streamed.
inline constexpr std::uint64_t kMaxRangeBytes = 8u << 20;
// No cap at all: the range is answered as asked, to the end of the file if
// need be (the window's video endpoint, whose player takes the end of a
// short answer for the end of the video). The body is streamed either way.
inline constexpr std::uint64_t kWholeRange = UINT64_MAX;

struct RequestedRange {
  bool present = false;                // a usable header was sent
  std::optional<std::uint64_t> start;  // none: the suffix form "-N"
  std::optional<std::uint64_t> end;    // none: to the end of the file

  bool operator==(const RequestedRange&) const = default;
};

// Reads one Range header value; `header` none when the request has none.
// A value with a byte outside 0x20..0x7E other than a tab, or one not
// beginning with "bytes=", is no header at all. After "bytes=": no "-"
// means the whole file; "-N" the last N bytes (N not a number: the whole
// file); "S-E" from S (0 when not a number) to E (open when empty or not a
// number). A number is decimal digits with an optional leading "+", fitting
// 64 bits.
RequestedRange parse_range_header(std::optional<std::string_view> header);

// What to send of a file of `size` bytes.
struct ByteSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t total = 0;
  bool partial = false;        // 206 with Content-Range (a usable header was sent)
  bool satisfiable = true;     // false: 416 with "bytes */total"

  bool operator==(const ByteSpan&) const = default;
};

// Fits the request to the file: without a header the whole file (200);
// with one, the named bytes capped at `most` bytes (206), or unsatisfiable.
ByteSpan fit_byte_range(const RequestedRange& range, std::uint64_t size, std::uint64_t most = kMaxRangeBytes);

// "bytes 0-99/1000" for a partial answer, "bytes */1000" for an
// unsatisfiable one; empty for a whole-file answer.
std::string content_range_value(const ByteSpan& span);

}  // namespace hesto
