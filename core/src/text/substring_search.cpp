#include "text/substring_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hesto::text {
namespace {

// Whether the n bytes at `at` are the needle's: inline, so that the vector
// loop keeps its registers (a call to memcmp would have them saved and
// restored around every candidate).
inline bool same_bytes(const char* at, const char* needle, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (at[i] != needle[i]) return false;
  return true;
}

}  // namespace

Needle::Needle(std::string_view needle) : needle_(needle) {
  const std::size_t n = needle_.size();
  first_test_ = n >= 3 ? 1 : 0;
  second_test_ = n == 0 ? 0 : n - 1;
}

std::size_t Needle::find_in_portably(std::string_view haystack, std::size_t from) const {
  const std::size_t n = needle_.size();
  if (from > haystack.size() || haystack.size() - from < n) return std::string_view::npos;
  if (n == 0) return from;
  // Candidates by the last byte, which in Arabic text is the one that names
  // the letter.
  const char* const base = haystack.data();
  const char last = needle_[n - 1];
  const char* at = base + from + n - 1;
  const char* const end = base + haystack.size();
  while (at < end) {
    const void* hit = std::memchr(at, last, static_cast<std::size_t>(end - at));
    if (hit == nullptr) break;
    const char* candidate = static_cast<const char*>(hit) - (n - 1);
    if (std::memcmp(candidate, needle_.data(), n - 1) == 0) return static_cast<std::size_t>(candidate - base);
    at = static_cast<const char*>(hit) + 1;
  }
  return std::string_view::npos;
}

std::size_t Needle::find_in(std::string_view haystack, std::size_t from) const {
#if defined(__SSE2__)
  const std::size_t n = needle_.size();
  if (from > haystack.size() || haystack.size() - from < n) return std::string_view::npos;
  if (n == 0) return from;
  const char* const base = haystack.data();
  if (n == 1) {
    const void* hit = std::memchr(base + from, needle_[0], haystack.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : std::string_view::npos;
  }
  const std::size_t last = haystack.size() - n;  // the last position a match can start at
  std::size_t at = from;
  // 16 candidates at a time while both loads stay inside the text: every
  // candidate of the block then leaves room for the whole needle.
  const __m128i first_byte = _mm_set1_epi8(needle_[first_test_]);
  const __m128i second_byte = _mm_set1_epi8(needle_[second_test_]);
  while (haystack.size() - at >= second_test_ + 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + first_test_));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + second_test_));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, first_byte), _mm_cmpeq_epi8(y, second_byte))));
    while (mask != 0) {
      const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (same_bytes(base + candidate, needle_.data(), n)) return candidate;
      mask &= mask - 1;
    }
    at += 16;
  }
  // The last few candidates, one at a time.
  for (; at <= last; ++at) {
    if (base[at + first_test_] == needle_[first_test_] && base[at + second_test_] == needle_[second_test_] &&
        std::memcmp(base + at, needle_.data(), n) == 0)
      return at;
  }
  return std::string_view::npos;
#else
  return find_in_portably(haystack, from);
#endif
}

}  // namespace hesto::text
