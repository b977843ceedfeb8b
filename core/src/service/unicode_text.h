// Small Unicode readings of UTF-8 text that the session rules need: length in
// scalar values, white-space trimming and the folding of Arabic digits.
//
// Written here rather than taken from ICU because the rules need only these
// three readings and must agree exactly with the front end's own counting;
// ICU's notion of white space and digits is wider than the rules ask for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hesto {

// Number of Unicode scalar values in `text`. A byte that does not start a
// well-formed UTF-8 sequence counts as one value, so a malformed text is never
// shorter than its valid prefix suggests.
std::size_t scalar_value_count(std::string_view text);

// `text` without Unicode white space (the White_Space property: U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// `text` with every Arabic-Indic digit (U+0660..U+0669) and Extended
// Arabic-Indic digit (U+06F0..U+06F9) replaced by the ASCII digit of the same
// value; everything else is copied unchanged.
std::string fold_arabic_digits(std::string_view text);

}  // namespace hesto
