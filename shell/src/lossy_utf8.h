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

}  // namespace hesto
