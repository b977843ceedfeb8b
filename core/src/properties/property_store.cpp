/*
 * Maps property records to rows of `properties` and keeps a property's rows in `media` in step
 * with a given id list. On a write, three parts of the record become JSON text, the plot key is
 * derived from the specifications, and one insert or update carries everything. Reads go the other
 * way through read_property_row. No state is held between calls, so helpers such as
 * plot_numbers_unchanged query the row again, and several functions rely on the caller's
 * transaction to undo steps already done when a later one fails.
 */
#include "properties/property_store.h"

#include <algorithm>
#include <unordered_set>

#include <sqlite3.h>

#include "text/search_text.h"
#include "base/core_error.h"
#include "store/storage_error.h"
#include "store/validation_error.h"

namespace hesto {
namespace {

// The numbered parameters follow the column order, and write_property binds by these numbers, so a
// new column means changing the list, the values and the binds together.
constexpr std::string_view kInsertProperty =
    "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, "
    "owner_name, owner_phone, floor_price, commission_rate, archive_reason, plot_key, sort_key) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// Since created_at is absent here, the numbers part from those of the insert at ?6: updated_at is
// ?6 here and ?7 there. The bind lists of the two branches can't be exchanged.
constexpr std::string_view kUpdateProperty =
    "UPDATE properties SET version = ?2, specifications = ?3, offer = ?4, state = ?5, updated_at = ?6, "
    "owner_name = ?7, owner_phone = ?8, floor_price = ?9, commission_rate = ?10, archive_reason = ?11, "
    "plot_key = ?12 WHERE id = ?1";

// Only the unique plot key makes DUPLICATE; the engine names the column in
// its message ("UNIQUE constraint failed: properties.plot_key").
bool is_plot_key_clash(const SqliteFailure& failure) {
  // The extended result code leaves out other constraint kinds, a primary key conflict on id
  // included, which SQLite reports under its own code. The column name in the message then tells
  // this unique column from others.
  return failure.code == SQLITE_CONSTRAINT_UNIQUE &&
         failure.description.find("properties.plot_key") != std::string::npos;
}

}  // namespace

Result<PropertyRecord> load_property(Connection& connection, std::string_view id) {
  // plot_key and sort_key are not selected, so a loaded record carries neither. That is why
  // write_property has to fetch the stored plot key itself on an update.
  HESTO_STORE_TRY_ASSIGN(Statement st,
                         connection.prepare_cached(
                             "SELECT id, version, specifications, offer, state, created_at, updated_at, "
                             "owner_name, owner_phone, floor_price, commission_rate, archive_reason "
                             "FROM properties WHERE id = ?1"));
  HESTO_STORE_TRY(st.bind_text(1, id));
  HESTO_STORE_TRY_ASSIGN(const bool found, st.step());
  if (!found) return core_error("NOT_FOUND", kPropertyGoneMessage);
  return read_property_row(st);
}

// With keys 1, 2 and 5 the answer is 6; the gap is not filled. Deleting the row with the highest
// key makes that key available again. Nothing is reserved, so the caller must insert within the
// same transaction.
Result<std::int64_t> next_sort_key(Connection& connection, SortedTable table) {
  std::string_view sql;
  // A table name can't be a bound parameter in SQL, so each table has its own fixed statement
  // text.
  switch (table) {
    case SortedTable::Properties: sql = "SELECT COALESCE(MAX(sort_key), 0) + 1 FROM properties"; break;
    case SortedTable::Clients: sql = "SELECT COALESCE(MAX(sort_key), 0) + 1 FROM clients"; break;
    case SortedTable::Deals: sql = "SELECT COALESCE(MAX(sort_key), 0) + 1 FROM deals"; break;
  }
  HESTO_STORE_TRY_ASSIGN(Statement st, connection.prepare_cached(sql));
  // An aggregate without GROUP BY yields one row even for an empty table, where MAX is NULL and
  // COALESCE turns it into 0.
  HESTO_STORE_TRY(st.step_row());
  return into_result(st.column_int64(0));
}

// An absent number and an empty one give the same key here, while plot_numbers_unchanged treats
// them as different.
std::optional<std::string> plot_key_of_specifications(const Specifications& spec) {
  return plot_key_of(spec.section_number.value_or(""), spec.plot_number.value_or(""));
}

// Compares the raw texts, not the derived keys. Its answer decides whether write_property keeps
// the stored key or uses the newly derived one.
Result<bool> plot_numbers_unchanged(Connection& connection, std::string_view id, const Specifications& spec) {
  HESTO_STORE_TRY_ASSIGN(Statement st, connection.prepare_cached("SELECT specifications FROM properties WHERE id = ?1"));
  HESTO_STORE_TRY(st.bind_text(1, id));
  HESTO_STORE_TRY_ASSIGN(const bool found, st.step());
  if (!found) return false;
  HESTO_STORE_TRY_ASSIGN(const std::string text, st.column_text(0));
  auto stored = parse_specifications_json(text);
  // Unreadable stored JSON counts as changed and not as a failure, so an update can still replace
  // it with good text.
  if (!stored.ok()) return false;
  return stored.value().section_number == spec.section_number && stored.value().plot_number == spec.plot_number;
}

Result<std::optional<std::string>> find_property_by_plot_key(Connection& connection, std::string_view plot_key) {
  HESTO_STORE_TRY_ASSIGN(Statement st, connection.prepare_cached("SELECT id FROM properties WHERE plot_key = ?1"));
  HESTO_STORE_TRY(st.bind_text(1, plot_key));
  HESTO_STORE_TRY_ASSIGN(const bool found, st.step());
  if (!found) return std::optional<std::string>();
  HESTO_STORE_TRY_ASSIGN(std::string id, st.column_text(0));
  return std::optional<std::string>(std::move(id));
}

std::string specifications_json_text(const Specifications& spec) { return write_specifications(spec); }
std::string offer_json_text(const Offer& offer) { return write_offer_json(offer); }
std::string listing_state_json_text(const ListingState& state) { return write_listing_state_json(state); }

// A failed bind or prepare returns at once as a storage error. Only the final execute is held in
// `written`, because its failure may mean a duplicate plot and needs sorting first.
Status write_property(Connection& connection, const PropertyRecord& record, bool insert) {
  // This key is final for an insert. An update may still replace it with the stored one below.
  std::optional<std::string> plot_key = plot_key_of_specifications(record.specifications);
  const std::string spec_text = specifications_json_text(record.specifications);
  const std::string offer_text = offer_json_text(record.offer);
  const std::string state_text = listing_state_json_text(record.state);
  SqlStatus written;
  if (insert) {
    HESTO_TRY_ASSIGN(const std::int64_t sort_key, next_sort_key(connection, SortedTable::Properties));
    HESTO_STORE_TRY_ASSIGN(Statement st, connection.prepare_cached(kInsertProperty));
    HESTO_STORE_TRY(st.bind_text(1, record.id));
    HESTO_STORE_TRY(st.bind_int64(2, record.version));
    HESTO_STORE_TRY(st.bind_text(3, spec_text));
    HESTO_STORE_TRY(st.bind_text(4, offer_text));
    HESTO_STORE_TRY(st.bind_text(5, state_text));
    HESTO_STORE_TRY(st.bind_text(6, record.created_at));
    HESTO_STORE_TRY(st.bind_text(7, record.updated_at));
    HESTO_STORE_TRY(st.bind_text(8, record.owner_name));
    HESTO_STORE_TRY(st.bind_text(9, record.owner_phone));
    HESTO_STORE_TRY(st.bind_optional_text(10, record.floor_price));
    HESTO_STORE_TRY(st.bind_optional_text(11, record.commission_rate));
    HESTO_STORE_TRY(st.bind_text(12, record.archive_reason));
    HESTO_STORE_TRY(st.bind_optional_text(13, plot_key));
    HESTO_STORE_TRY(st.bind_int64(14, sort_key));
    written = st.execute();
  } else {
    // Example: a row has a NULL plot key and only its price is edited. Without this check the
    // update would write a newly derived key, which could clash with another property and block a
    // save that never touched the plot numbers.
    HESTO_TRY_ASSIGN(const bool unchanged, plot_numbers_unchanged(connection, record.id, record.specifications));
    if (unchanged) {
      HESTO_STORE_TRY_ASSIGN(Statement key, connection.prepare_cached("SELECT plot_key FROM properties WHERE id = ?1"));
      HESTO_STORE_TRY(key.bind_text(1, record.id));
      // The row must exist here: plot_numbers_unchanged answers true only after reading it.
      HESTO_STORE_TRY(key.step_row());
      HESTO_STORE_TRY_ASSIGN(plot_key, key.column_optional_text(0));
    }
    HESTO_STORE_TRY_ASSIGN(Statement st, connection.prepare_cached(kUpdateProperty));
    HESTO_STORE_TRY(st.bind_text(1, record.id));
    HESTO_STORE_TRY(st.bind_int64(2, record.version));
    HESTO_STORE_TRY(st.bind_text(3, spec_text));
    HESTO_STORE_TRY(st.bind_text(4, offer_text));
    HESTO_STORE_TRY(st.bind_text(5, state_text));
    HESTO_STORE_TRY(st.bind_text(6, record.updated_at));
    HESTO_STORE_TRY(st.bind_text(7, record.owner_name));
    HESTO_STORE_TRY(st.bind_text(8, record.owner_phone));
    HESTO_STORE_TRY(st.bind_optional_text(9, record.floor_price));
    HESTO_STORE_TRY(st.bind_optional_text(10, record.commission_rate));
    HESTO_STORE_TRY(st.bind_text(11, record.archive_reason));
    HESTO_STORE_TRY(st.bind_optional_text(12, plot_key));
    written = st.execute();
  }
  if (!written.ok()) {
    if (is_plot_key_clash(written.failure())) return core_error("DUPLICATE", kDuplicatePlotMessage);
    return storage_error(std::move(written).failure());
  }
  return {};
}

// Works in two passes: attach and position the listed ids, then delete what remains under the
// role. A FILE_MISSING in the middle leaves earlier ids already updated, so the caller must roll
// back on error.
Status sync_property_media(Connection& connection, std::string_view property_id, std::string_view role,
                           const std::vector<std::string>& media_ids, AfterCommit& removals) {
  // Holds views into `media_ids`, not copies, so the list must stay unchanged until the function
  // ends. The second pass uses the set again to find stale rows.
  std::unordered_set<std::string_view> seen;
  for (std::size_t index = 0; index < media_ids.size(); ++index) {
    const std::string& id = media_ids[index];
    // Positions come from the list index, so a, b, a, c stores a at 0, b at 1 and c at 3. Order is
    // kept, but positions need not be consecutive.
    if (!seen.insert(id).second) continue;
    HESTO_STORE_TRY_ASSIGN(Statement row,
                           connection.prepare_cached("SELECT property_id, role, status FROM media WHERE id = ?1"));
    HESTO_STORE_TRY(row.bind_text(1, id));
    HESTO_STORE_TRY_ASSIGN(const bool found, row.step());
    bool usable = false;
    if (found) {
      HESTO_STORE_TRY_ASSIGN(const std::optional<std::string> owner, row.column_optional_text(0));
      HESTO_STORE_TRY_ASSIGN(const std::string row_role, row.column_text(1));
      HESTO_STORE_TRY_ASSIGN(const std::string status, row.column_text(2));
      // The role must match in both cases, so a staged file of another role is refused. An
      // attached row with a NULL property_id is refused too.
      usable = row_role == role &&
               (status == "staged" || (status == "attached" && owner && *owner == property_id));
    }
    if (!usable) return core_error("FILE_MISSING", kMediaGoneMessage);
    // Runs for rows already attached as well, since their position may have changed.
    HESTO_STORE_TRY_ASSIGN(
        Statement attach,
        connection.prepare_cached("UPDATE media SET property_id = ?2, status = 'attached', position = ?3 WHERE id = ?1"));
    HESTO_STORE_TRY(attach.bind_text(1, id));
    HESTO_STORE_TRY(attach.bind_text(2, property_id));
    HESTO_STORE_TRY(attach.bind_int64(3, static_cast<std::int64_t>(index)));
    HESTO_STORE_TRY(attach.execute());
  }
  // Ids are gathered first and deleted after the block has closed the query, because deleting rows
  // from a table while a SELECT still walks it makes the remaining results unreliable in SQLite.
  std::vector<std::string> stale;
  {
    HESTO_STORE_TRY_ASSIGN(Statement list,
                           connection.prepare_cached("SELECT id FROM media WHERE property_id = ?1 AND role = ?2"));
    HESTO_STORE_TRY(list.bind_text(1, property_id));
    HESTO_STORE_TRY(list.bind_text(2, role));
    while (true) {
      HESTO_STORE_TRY_ASSIGN(const bool row, list.step());
      if (!row) break;
      HESTO_STORE_TRY_ASSIGN(std::string id, list.column_text(0));
      // Rows attached above are in `seen` and stay. With an empty `media_ids`, every row of the
      // role becomes stale.
      if (!seen.contains(id)) stale.push_back(std::move(id));
    }
  }
  for (std::string& id : stale) {
    // The row goes first, so an id whose delete fails is never queued. The id is moved away only
    // after its last use.
    HESTO_STORE_TRY(execute_statement(connection, "DELETE FROM media WHERE id = ?1", id));
    removals.remove_media(std::move(id));
  }
  return {};
}

SqlResult<std::int64_t> execute_statement(Connection& connection, std::string_view sql, std::string_view param) {
  HESTO_SQL_TRY_ASSIGN(Statement st, connection.prepare_cached(sql));
  // SQLite reads an unbound parameter as NULL, so a statement with two parameters would otherwise
  // run with the second one silently NULL.
  if (sqlite3_bind_parameter_count(st.raw()) != 1) {
    return SqliteFailure{SQLITE_RANGE, "statement does not take exactly one parameter"};
  }
  HESTO_SQL_TRY(st.bind_text(1, param));
  HESTO_SQL_TRY(st.execute());
  // Read directly after the execute, because SQLite keeps this count only for the latest change on
  // the connection.
  return connection.changes();
}

}  // namespace hesto
