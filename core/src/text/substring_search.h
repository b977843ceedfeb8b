// Substring search fit for folded Arabic text.
//
// In UTF-8 every Arabic letter begins with the byte 0xD8 or 0xD9, so a search
// that looks for the needle's first byte first (std::string_view::find,
// which runs memchr on it) stops at every other byte of such a text, and
// glibc's memmem, which skips by pairs of bytes, skips little in it and
// builds a table on every call. A Needle instead tests the needle's second
// and last bytes (the bytes that tell letters apart) at 16 positions at once
// with SSE2 and compares the whole needle only where both fit. Where SSE2 is
// not there (another architecture), it looks for the last byte with memchr
// and compares from there.
//
// The answers are those of std::string_view::find: the first occurrence at
// or after `from`, npos when there is none, and `from` for the empty needle
// when `from` is within the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hesto::text {

// A needle prepared once for many searches. Keeps its own copy of the bytes.
class Needle {
 public:
  explicit Needle(std::string_view needle);

  std::string_view text() const { return needle_; }
  std::size_t size() const { return needle_.size(); }

  // The position of the first occurrence at or after `from`, or npos.
  std::size_t find_in(std::string_view haystack, std::size_t from = 0) const;
  bool found_in(std::string_view haystack) const { return find_in(haystack) != std::string_view::npos; }

  // The same search without SIMD, as on a machine without SSE2.
  std::size_t find_in_portably(std::string_view haystack, std::size_t from = 0) const;

 private:
  std::string needle_;
  // The two bytes tested first: the second and the last (the first and the
  // last of a needle of 2 bytes; the one byte of a needle of 1).
  std::size_t first_test_ = 0;
  std::size_t second_test_ = 0;
};

}  // namespace hesto::text
