// Same-phone twins: another, open request whose telephone is the same number
// written differently (compared by phone_match_key).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/client_entry.h"

namespace hesto {

// The position of the first entry, in list order, with another id, open,
// and with this phone key; none when there is no such entry.
std::optional<std::size_t> find_open_twin(const std::vector<ClientEntry>& entries, std::string_view id,
                                          std::string_view phone_key);

// For the entry at `position`: (position, its twin's position), or none.
// Requires: position < entries.size().
std::optional<std::pair<std::size_t, std::size_t>> find_page_row_twin(const std::vector<ClientEntry>& entries,
                                                                      std::size_t position);

}  // namespace hesto
