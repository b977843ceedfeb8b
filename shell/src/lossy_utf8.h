// Text of raw bytes for messages and answers.
#pragma once

#include <string>
#include <string_view>

namespace hesto {

// The bytes as UTF-8 text, each maximal ill-formed sequence replaced by
// U+FFFD (the replacement the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// A JSON text in ASCII bytes only: every other character written as a \u
// escape (a surrogate pair above U+FFFF) and each maximal ill-formed sequence
// as \ufffd, so the text reads as the same value the UTF-8 text gives a
// browser. Characters above U+007F may stand only inside JSON strings, where
// the escapes are what they mean. A text that is ASCII already comes back
// as it is; any other is escaped inside its own buffer, grown as needed, so a
// large answer is never held twice.
std::string ascii_json(std::string json);

}  // namespace hesto
