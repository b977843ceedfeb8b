// Full Unicode lower-case mapping (the SpecialCasing rules of the root
// locale) through ICU, which owns the property tables.
#pragma once

#include <string>
#include <string_view>

namespace hesto::text {

// Appends the full lower-case mapping of the single code point `c` (one to
// three code points; no context, so U+03A3 always becomes U+03C3 and U+0130
// becomes "i" U+0307).
void append_full_lower(std::string& out, char32_t c);

// The full lower-case mapping of a whole text, with the context rules of the
// root locale (a capital sigma ending a word becomes U+03C2).
// Requires: `text` is valid UTF-8.
std::string full_lower(std::string_view text);

}  // namespace hesto::text
