/*
 * Turns a Range header into optional start and end numbers, then into a concrete offset and length
 * once the file size is known, and finally into the Content-Range text. Parsing never fails:
 * unreadable parts become defaults, and only the fitting step can declare a range unsatisfiable.
 */
#include "media/byte_range.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace hesto {

namespace {

std::optional<std::uint64_t> read_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so the value cannot wrap. At 1844674407370955161 a next digit 5
    // still gives the 64-bit maximum, while 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool usable(std::string_view header) {
  for (char c : header) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return header.starts_with("bytes=");
}

}  // namespace

RequestedRange parse_range_header(std::optional<std::string_view> header) {
  RequestedRange range;
  if (!header || !usable(*header)) {
    range.start = 0;
    return range;
  }
  range.present = true;
  const std::string_view spec = header->substr(6);
  const std::size_t hyphen = spec.find('-');
  if (hyphen == std::string_view::npos) {
    range.start = 0;
  } else if (hyphen == 0) {
    // Start stays empty, which tells fit_byte_range that this number is a count of trailing bytes
    // and not a position.
    range.end = read_number(spec.substr(1));
  } else {
    range.start = read_number(spec.substr(0, hyphen)).value_or(0);
    range.end = read_number(spec.substr(hyphen + 1));
  }
  return range;
}

ByteSpan fit_byte_range(const RequestedRange& range, std::uint64_t size, std::uint64_t most) {
  ByteSpan span;
  span.total = size;
  if (!range.present) {
    span.length = size;
    return span;
  }
  span.partial = true;
  std::uint64_t start = 0;
  if (range.start) {
    start = *range.start;
  } else {
    // The suffix form: the last N bytes; "-0" names no byte.
    const std::uint64_t n = range.end.value_or(size);
    if (n == 0) {
      span.satisfiable = false;
      return span;
    }
    start = n > size ? 0 : size - n;
  }
  // The empty file is tested first because size - 1 would wrap for it.
  if (size == 0 || start > size - 1) {
    span.satisfiable = false;
    return span;
  }
  std::uint64_t last = size - 1;
  // An end past the file is ignored and leaves the last byte standing. In the suffix form the end
  // is a count, so it must not be used here.
  if (range.start && range.end && *range.end <= size - 1) last = *range.end;
  if (last < start) {
    span.satisfiable = false;
    return span;
  }
  if (most == 0) most = 1;
  // For "bytes=0-" of 20971520 bytes with a cap of 8388608, the distance 20971519 reaches the cap
  // and last becomes 8388607.
  if (last - start >= most) last = start + (most - 1);  // below last, so no overflow
  span.offset = start;
  span.length = last - start + 1;
  return span;
}

std::string content_range_value(const ByteSpan& span) {
  if (!span.satisfiable) return fmt::format("bytes */{}", span.total);
  if (!span.partial) return {};
  // A satisfiable partial span from fit_byte_range has at least one byte, so the subtraction
  // cannot wrap.
  return fmt::format("bytes {}-{}/{}", span.offset, span.offset + span.length - 1, span.total);
}

}  // namespace hesto
