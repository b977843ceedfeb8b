/*
 * Scans the clients list from the front for an active entry that shares a phone key;
 * find_page_row_twin hands an entry's own id and key to find_open_twin, whose id comparison keeps
 * that entry from being answered as its own twin.
 */
#include "clients/client_twins.h"

namespace hesto {

std::optional<std::size_t> find_open_twin(const std::vector<ClientEntry>& entries, std::string_view id,
                                          std::string_view phone_key) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ClientEntry& entry = entries[i];
    if (entry.active && entry.phone_key == phone_key && entry.id != id) return i;
  }
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> find_page_row_twin(const std::vector<ClientEntry>& entries,
                                                                      std::size_t position) {
  const ClientEntry& entry = entries[position];
  if (auto twin = find_open_twin(entries, entry.id, entry.phone_key)) return std::make_pair(position, *twin);
  return std::nullopt;
}

}  // namespace hesto
