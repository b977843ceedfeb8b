/*
 * Takes the kept list and match index out of their slots, brings them up to date from the database
 * and hands them back at the end of an operation. load_clients_cache picks between a full read and
 * a row-by-row refresh. ensure_match_index reuses or rebuilds the index and may empty outcomes in
 * the list it is given, so the list has to be loaded first. put_back_clients_cache then refills
 * the slots.
 */
#include "clients/clients_cache.h"

#include <algorithm>
#include <utility>

#include "service/backend.h"
#include "store/change_tracking.h"
#include "store/storage_error.h"
#include "store/validation_error.h"

namespace hesto {
namespace {

Result<std::vector<ClientEntry>> full_reload(Connection& connection) {
  std::vector<ClientEntry> list;
  HESTO_STORE_TRY_ASSIGN(Statement rows, connection.prepare("SELECT data, sort_key FROM clients ORDER BY sort_key DESC"));
  while (true) {
    HESTO_STORE_TRY_ASSIGN(bool more, rows.step());
    if (!more) break;
    HESTO_STORE_TRY_ASSIGN(std::string data, rows.column_text(0));
    HESTO_STORE_TRY_ASSIGN(std::int64_t sort_key, rows.column_int64(1));
    HESTO_TRY_ASSIGN(ClientEntry entry, prepare_client_entry(std::move(data), sort_key));
    list.push_back(std::move(entry));
  }
  return list;
}

// Erasing before reading covers three cases with one path: a changed row is replaced, a new one is
// added, and a deleted one finds no row and stays out. The entry lands at the end, so the caller
// has to sort afterwards.
Status refresh_one(Connection& connection, std::vector<ClientEntry>& list, const std::string& id) {
  std::erase_if(list, [&](const ClientEntry& entry) { return entry.id == id; });
  HESTO_STORE_TRY_ASSIGN(Statement row, connection.prepare_cached("SELECT data, sort_key FROM clients WHERE id = ?1"));
  HESTO_STORE_TRY(row.bind_text(1, id));
  HESTO_STORE_TRY_ASSIGN(bool found, row.step());
  if (!found) return ok_status();
  HESTO_STORE_TRY_ASSIGN(std::string data, row.column_text(0));
  HESTO_STORE_TRY_ASSIGN(std::int64_t sort_key, row.column_int64(1));
  HESTO_TRY_ASSIGN(ClientEntry entry, prepare_client_entry(std::move(data), sort_key));
  list.push_back(std::move(entry));
  return ok_status();
}

template <class T>
Result<T> read_column_json(Statement& row, int column, JsonResult<T> (*reader)(std::string_view)) {
  HESTO_STORE_TRY_ASSIGN(std::string text, row.column_text(column));
  auto decoded = reader(text);
  if (!decoded.ok()) return validation_error(decoded.error());
  return std::move(decoded).value();
}

}  // namespace

Result<std::vector<ClientEntry>> load_clients_cache(Connection& connection, ClientsCacheSlots& slots) {
  // Read in place: moving the list out of the result trips a false
  // maybe-uninitialized warning of GCC 12.
  Result<std::optional<std::vector<std::string>>> tracked = track_table_changes(connection, "clients", "client");
  if (!tracked.ok()) return std::move(tracked).error();
  const std::optional<std::vector<std::string>>& changed = *tracked;
  // Taken out before the refresh can fail, so an error half-way through destroys this local list
  // instead of leaving a partly refreshed one in the slot.
  std::optional<std::vector<ClientEntry>> list = std::exchange(slots.clients, std::nullopt);
  // Exactly 256 changed ids are still refreshed one by one; 257 cause a full read.
  if (!list || !changed || changed->size() > kClientRefreshLimit) return full_reload(connection);
  if (changed->empty()) return std::move(*list);
  for (const std::string& id : *changed) HESTO_TRY(refresh_one(connection, *list, id));
  sort_clients_cache(*list);
  return std::move(*list);
}

Result<MatchIndexWithCount> ensure_match_index(Connection& connection, ClientsCacheSlots& slots,
                                               std::vector<ClientEntry>& entries) {
  HESTO_TRY_ASSIGN(std::optional<std::int64_t> writes, listing_write_count(connection));
  std::optional<ClientMatchIndex> kept = std::exchange(slots.match_index, std::nullopt);
  const std::optional<std::int64_t> kept_writes = std::exchange(slots.match_index_writes, std::nullopt);
  // A missing count on either side forces a rebuild, even when both are missing.
  if (kept && writes && kept_writes && *writes == *kept_writes) return MatchIndexWithCount{std::move(*kept), writes};
  kept.reset();
  // These outcomes were worked out against the previous index and could be stale with the new one.
  for (ClientEntry& entry : entries) entry.outcome = MatchOutcome{};

  MatchIndexWithCount built;
  HESTO_STORE_TRY_ASSIGN(Statement rows, connection.prepare(
                                             "SELECT id, specifications, offer, state FROM properties "
                                             "ORDER BY sort_key DESC"));
  while (true) {
    HESTO_STORE_TRY_ASSIGN(bool more, rows.step());
    if (!more) break;
    MatchPropertyRow row;
    HESTO_TRY_ASSIGN(row.specifications, read_column_json(rows, 1, parse_specifications_json));
    HESTO_TRY_ASSIGN(row.offer, read_column_json(rows, 2, deserialize_offer));
    HESTO_TRY_ASSIGN(row.state, read_column_json(rows, 3, parse_listing_state_json));
    add_match_property(built.index, row);
  }
  // Asked again, since `writes` from the start may be none while a count can be available by now.
  HESTO_TRY_ASSIGN(built.writes, listing_write_count(connection));
  return built;
}

ClientsCacheSlots& clients_cache_slots(Backend& backend) { return backend.rooms.get<ClientsCacheSlots>(); }

void put_back_clients_cache(Connection& connection, ClientsCacheSlots& slots, std::vector<ClientEntry>&& entries,
                            std::optional<MatchIndexWithCount>&& index) {
  if (connection.in_transaction()) return;
  slots.clients = std::move(entries);
  // Without an index the index slots stay as they are, so an operation that did not take the index
  // leaves the stored one usable.
  if (index) {
    slots.match_index = std::move(index->index);
    slots.match_index_writes = index->writes;
  }
}

}  // namespace hesto
