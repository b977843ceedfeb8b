// Reading the small unsigned numbers that settings keep as decimal text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hesto {

// The number written by `text`: one optional leading "+", then one or more
// ASCII digits and nothing else (no white space; leading zeros allowed), not
// above `max`. None for any other text.
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view text, std::uint64_t max);

}  // namespace hesto
