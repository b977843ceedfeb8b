/*
 * Lower-cases ASCII by arithmetic and other text through ICU. The whole-text function hands ICU
 * the full string so that context counts, and falls back on the single code point function if ICU
 * fails.
 */
#include "text/case_mapping.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include "text/code_points.h"

namespace hesto::text {

void append_full_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    return;
  }
  std::string one;
  append_utf8(one, c);
  // ICU appends straight to the output, so on failure it is cut back to this length and the code
  // point is added unchanged.
  const std::size_t before = out.size();
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(one.data(), static_cast<int32_t>(one.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) {
    out.resize(before);
    out += one;
  }
}

std::string full_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool ascii = true;
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
  // ASCII.
  for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    for (char ch : text) out.push_back(ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch);
    return out;
  }
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) {
    // Only an allocation failure or a text above 2 GiB can get here; fall
    // back to the character-by-character mapping rather than lose the text.
    out.clear();
    // next_code_point moves pos forward, so the loop has no step of its own. Context is lost here:
    // a word-final capital sigma becomes U+03C3.
    for (std::size_t pos = 0; pos < text.size();) append_full_lower(out, next_code_point(text, pos));
  }
  return out;
}

}  // namespace hesto::text
