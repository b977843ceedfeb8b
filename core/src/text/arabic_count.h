// Counted Arabic nouns: a number with the noun form Arabic grammar asks for
// it, the rule the front end's counted phrases follow (ui/src/text/count.ts):
// 1 the one form and "واحد"/"واحدة"; 2 the dual; 3 to 10,
// and numbers from 100 whose last two digits are 3 to 10, the number and the
// plural; 11 to 99, and numbers from 100 whose last two digits are 11 to 99,
// the number and the accusative singular; numbers from 100 whose last two
// digits are 0 to 2, and 0, the number and the one form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hesto::text {

struct ArabicNoun {
  std::string_view one;    // "صورة"
  std::string_view two;    // "صورتان"
  std::string_view few;    // "صور", after 3 to 10
  std::string_view many;   // "صورة", after 11 to 99
  bool feminine = false;   // "واحدة" after the one form, else "واحد"
};

// The photos of the office: "صورة واحدة", "صورتان", "3 صور", "11 صورة".
inline constexpr ArabicNoun kPhotosNoun{"صورة", "صورتان", "صور", "صورة", true};

// The count `n` with its noun, the digits as ASCII digits.
std::string arabic_count(std::uint64_t n, const ArabicNoun& noun);

}  // namespace hesto::text
