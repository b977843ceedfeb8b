// The paragraph with which start-up failure messages end: how to reach
// support on WhatsApp.
#pragma once

#include <string>
#include <string_view>

namespace hesto {

// The paragraph for a support contact: "\n\nللتواصل مع HESTO عبر واتساب:\n"
// followed by the number wrapped in U+2066 ... U+2069 so that it reads left to
// right inside Arabic text. An Iraqi mobile number (964 or 0 followed by ten
// digits beginning with 7) shows in its national form "07xx xxx xxxx"; any
// other number as "+" and its digits. A contact that is not an optional "+"
// followed by 8 to 15 ASCII digits gives the empty text, never an error.
std::string support_paragraph_for(std::string_view contact);

// support_paragraph_for the contact fixed at build time.
std::string startup_support_paragraph();

}  // namespace hesto
