// The content of one upload chunk: standard Base64 text as the page sends it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hesto {

// The page sends files in slices of this many bytes (1 MiB); a larger
// decoded chunk is refused, so a single request can never make the back end
// hold or write an unbounded amount.
inline constexpr std::size_t kUploadChunkBytes = 1u << 20;

// Decodes standard Base64 (A-Z, a-z, 0-9, "+", "/"), padding required and
// canonical (the unused bits of the last group are zero), no white space.
// None for anything else, and for text that would decode to more than
// `max_bytes` (checked before decoding).
std::optional<std::string> decode_chunk_base64(std::string_view text, std::size_t max_bytes);

}  // namespace hesto
