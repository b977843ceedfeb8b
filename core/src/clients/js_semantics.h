// The few script-engine conversions on which the clients page must agree
// with the front end, which runs the same matching rule in the web view.
//
// The front end reads a request's criteria and a property's specification
// values with ECMAScript semantics: the string-to-number conversion of a
// criterion, the number-to-string conversion of a specification value, and
// which object keys count as array indices (they are enumerated first). These
// functions give the same answers in C++. None fails and none allocates more
// than its result.
#pragma once

#include <string>
#include <string_view>

namespace hesto {

// ECMAScript StringToNumber: the text trimmed of the page whitespace set
// (the script's white space and line terminators); empty gives 0; "0x", "0o"
// and "0b" prefixes (no sign before them) read whole numbers in base 16, 8
// or 2; otherwise an optional sign and either "Infinity" or a decimal literal
// (digits, optional "." and digits with at least one digit in all, optional
// exponent), read as the nearest double. Anything else gives NaN.
double js_number_from_text(std::string_view text);

// ECMAScript Number::toString (radix 10): "NaN", "Infinity", "-Infinity",
// "0" for either zero; the shortest digits that read back to the same
// double, without exponent for magnitudes in [1e-6, 1e21) and in exponent
// form ("1e+21", "1.5e-7") otherwise.
std::string js_number_text(double value);

// A canonical array-index key: not empty, ASCII digits only, no leading "0"
// unless it is "0", value at most 4294967294.
bool parse_array_index_key(std::string_view key);

}  // namespace hesto
