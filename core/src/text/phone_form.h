// The canonical local form of a telephone number, shared by the property
// owner's phone, deal counterparts, client requests and the office profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hesto {

// A mobile number becomes "07" followed by nine digits, whatever its Iraqi
// international prefix ("+964", "00964", "964"); any other number of 7 to 15
// digits is kept as cleaned (with its "+" if it had one). The text is first
// trimmed of Unicode white space and cleaned with clean_phone_text (Arabic
// digits folded; spaces, dashes, brackets, dots, slashes and direction marks
// dropped). None when the text is no such number.
std::optional<std::string> phone_local_form(std::string_view text);

}  // namespace hesto
