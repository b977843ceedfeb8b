// The duplicate-plot key of a property.
//
// The column `plot_key` of `properties` is UNIQUE: at most one property per
// plot. The key is the normalised section number, U+001F, and the normalised
// plot number (normalize_plot_number); when either normalised number is empty
// there is no key and the column holds NULL, which UNIQUE allows any number
// of times.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hesto {

// The plot key of a section number and a plot number as typed (an absent
// number is passed as the empty text), or none when either normalises to
// the empty text.
std::optional<std::string> plot_key_of(std::string_view section_number,
                                       std::string_view plot_number);

}  // namespace hesto
