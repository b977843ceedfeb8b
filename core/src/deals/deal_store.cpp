/*
 * Moves a deal between its table row and memory as one JSON text. A change loads the Deal, edits
 * it and passes it back to write_deal with is_new false, which replaces the whole text, so members
 * left out of the Deal are lost.
 */
#include "deals/deal_store.h"

#include "properties/property_store.h"
#include "store/storage_error.h"
#include "store/validation_error.h"

namespace hesto {

Result<std::optional<Deal>> load_deal_for_update(Connection& connection, std::string_view id) {
  HESTO_STORE_TRY_ASSIGN(Statement st, connection.prepare_cached("SELECT data FROM deals WHERE id = ?1"));
  HESTO_STORE_TRY(st.bind_text(1, id));
  HESTO_STORE_TRY_ASSIGN(const bool found, st.step());
  // A missing row is a successful result holding none, kept apart from the error results.
  if (!found) return std::optional<Deal>();
  HESTO_STORE_TRY_ASSIGN(const std::string text, st.column_text(0));
  auto deal = parse_deal_json(text);
  if (!deal.ok()) return validation_error(deal.error());
  return std::optional<Deal>(std::move(deal).value());
}

Status write_deal(Connection& connection, const Deal& deal, bool is_new) {
  const std::string text = deal_to_json_text(deal);
  // Only the insert fills the property_id column. A changed deal.property_id on an update would
  // reach the JSON text but not the column.
  if (is_new) {
    HESTO_TRY_ASSIGN(const std::int64_t sort_key, next_sort_key(connection, SortedTable::Deals));
    HESTO_STORE_TRY_ASSIGN(Statement st, connection.prepare_cached(
                                             "INSERT INTO deals (id, property_id, data, sort_key) "
                                             "VALUES (?1, ?2, ?3, ?4)"));
    HESTO_STORE_TRY(st.bind_text(1, deal.id));
    HESTO_STORE_TRY(st.bind_text(2, deal.property_id));
    HESTO_STORE_TRY(st.bind_text(3, text));
    HESTO_STORE_TRY(st.bind_int64(4, sort_key));
    HESTO_STORE_TRY(st.execute());
    return ok_status();
  }
  // Parameters bind by their number, not by their place in the SQL: ?1 is the id although it
  // stands last.
  HESTO_STORE_TRY_ASSIGN(Statement st, connection.prepare_cached("UPDATE deals SET data = ?2 WHERE id = ?1"));
  HESTO_STORE_TRY(st.bind_text(1, deal.id));
  HESTO_STORE_TRY(st.bind_text(2, text));
  HESTO_STORE_TRY(st.execute());
  return ok_status();
}

std::string deal_to_json_text(const Deal& deal) { return write_deal_json(deal); }

}  // namespace hesto
