/*
 * Repairs stored rows in two passes: plot keys of properties are computed afresh from their
 * specifications, and deals get missing entry times worked out from their audit rows. Each pass
 * reads its candidate rows into memory first, then decides and writes row by row. A row that can't
 * be parsed or resolved is skipped, while a database error ends the pass, undoes its writes and is
 * logged as a warning. Neither pass reports failure to its caller. No marker of a finished run is
 * kept, so every run looks at the rows again and writes just where something changes.
 */
#include "fixups/data_fixups.h"
#include "store/store_open.h"

#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "clock/time_text.h"
#include "json/json_reader.h"
#include "logging/log.h"
#include "money/money.h"
#include "properties/plot_key.h"
#include "deals/deal_record.h"
#include "deals/entry_stamps.h"
#include "store/property_record.h"
#include "store/storage_error.h"

namespace hesto {
namespace {

// ---------------------------------------------------------------------------
// Plot-key refresh

// What the refresh reads of a property's specifications. The other members
// are skipped; the required ones must be there with their types so that a
// text that is not a specification record at all is left alone.
struct PlotFields {
  std::optional<std::string> section_number;
  std::optional<std::string> plot_number;
};

// Fails on text that isn't a specification record, which makes the caller leave that property's
// key as it is. An absent section or plot number is no failure and stays empty.
JsonResult<PlotFields> read_plot_fields(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok()) return std::move(parsed).error();
  const JsonValue& v = *parsed;
  if (!v.is_object()) return invalid_type(v, "struct PlotFields");
  PlotFields fields;
  const JsonValue* type = find_member(v, "propertyType");
  const JsonValue* district = find_member(v, "district");
  const JsonValue* area = find_member(v, "areaSqm");
  if (type == nullptr) return missing_field("propertyType");
  if (district == nullptr) return missing_field("district");
  if (area == nullptr) return missing_field("areaSqm");
  // These three values are read for their type alone and then dropped; a wrong type rejects the
  // whole record.
  HESTO_TRY(read_property_type(*type));
  HESTO_TRY(read_string(*district));
  HESTO_TRY(read_string(*area));
  if (const JsonValue* s = find_member(v, "sectionNumber")) {
    HESTO_TRY_ASSIGN(fields.section_number, read_optional_string(*s));
  }
  if (const JsonValue* p = find_member(v, "plotNumber")) {
    HESTO_TRY_ASSIGN(fields.plot_number, read_optional_string(*p));
  }
  return fields;
}

struct KeyedProperty {
  std::string id;
  std::string specifications;
  std::optional<std::string> plot_key;
};

// Properties with a null key are left out, so the refresh never gives a key to a property that had
// none. Collecting the rows first means the updates don't change plot_key under a query that is
// still filtering on it.
SqlResult<std::vector<KeyedProperty>> read_keyed_properties(Connection& connection) {
  HESTO_SQL_TRY_ASSIGN(Statement stmt,
                       connection.prepare("SELECT id, specifications, plot_key FROM properties "
                                          "WHERE plot_key IS NOT NULL ORDER BY sort_key"));
  std::vector<KeyedProperty> rows;
  for (;;) {
    HESTO_SQL_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    KeyedProperty p;
    HESTO_SQL_TRY_ASSIGN(p.id, stmt.column_text(0));
    HESTO_SQL_TRY_ASSIGN(p.specifications, stmt.column_text(1));
    HESTO_SQL_TRY_ASSIGN(p.plot_key, stmt.column_optional_text(2));
    rows.push_back(std::move(p));
  }
  return rows;
}

// Rows are handled in sort_key order, and each update is visible to the checks after it. If A
// moves from K1 to K2 and B now computes K1, B gets K1 when it comes after A; when it comes before
// A, K1 is still taken and B keeps its old key for this run.
SqlStatus refresh_plot_keys_in(Connection& connection) {
  HESTO_SQL_TRY_ASSIGN(std::vector<KeyedProperty> rows, read_keyed_properties(connection));
  for (const KeyedProperty& row : rows) {
    auto fields = read_plot_fields(row.specifications);
    if (!fields.ok()) continue;
    std::optional<std::string> key =
        plot_key_of(fields->section_number.value_or(""), fields->plot_number.value_or(""));
    // A property whose numbers no longer yield a key keeps the old one; the key is never cleared
    // here.
    if (!key || key == row.plot_key) continue;

    HESTO_SQL_TRY_ASSIGN(Statement taken,
                         connection.prepare_cached("SELECT EXISTS(SELECT 1 FROM properties WHERE "
                                                   "plot_key = ?1 AND id <> ?2)"));
    HESTO_SQL_TRY(taken.bind_text(1, *key));
    HESTO_SQL_TRY(taken.bind_text(2, row.id));
    HESTO_SQL_TRY(taken.step_row());
    HESTO_SQL_TRY_ASSIGN(std::int64_t exists, taken.column_int64(0));
    // The statement still stands on its result row; resetting it ends that read before the same
    // table is updated.
    taken.reset();
    if (exists != 0) continue;  // another property holds it: keep the old key

    HESTO_SQL_TRY_ASSIGN(Statement update,
                         connection.prepare_cached("UPDATE properties SET plot_key = ?1 WHERE id = ?2"));
    HESTO_SQL_TRY(update.bind_text(1, *key));
    HESTO_SQL_TRY(update.bind_text(2, row.id));
    HESTO_SQL_TRY(update.execute());
  }
  return {};
}

// ---------------------------------------------------------------------------
// Entry stamps

struct DealRow {
  std::string id;
  std::string data;
};

// A deal without refunds lacks nothing there, and a missing return time counts only once the deal
// is marked returned.
bool stamps_missing(const Stamps& s) {
  for (const auto& e : s.receipts)
    if (!e.recorded_at) return true;
  if (s.refunds)
    for (const auto& e : *s.refunds)
      if (!e.recorded_at) return true;
  return s.returned && !s.returned_at;
}

// Step 1: every deal that may lack a stamp, all read before anything is
// written.
SqlResult<std::vector<DealRow>> read_unstamped_deals(Connection& connection) {
  HESTO_SQL_TRY_ASSIGN(Statement stmt, connection.prepare("SELECT id, data FROM deals"));
  std::vector<DealRow> kept;
  for (;;) {
    HESTO_SQL_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    DealRow d;
    HESTO_SQL_TRY_ASSIGN(d.id, stmt.column_text(0));
    HESTO_SQL_TRY_ASSIGN(d.data, stmt.column_text(1));
    auto probe = parse_deal_stamps(d.data);
    // A deal the probe can't read is kept too, so that the full parse in the next step decides
    // whether it counts as unreadable.
    if (!probe.ok() || stamps_missing(*probe)) kept.push_back(std::move(d));
  }
  return kept;
}

// Flags are pushed in entry order, so position i here is receipt or refund i of the deal. The plan
// is applied by the same positions.
DealStampState stamp_state_of(const Deal& deal) {
  DealStampState state;
  for (const Receipt& r : deal.receipts) state.receipt_stamped.push_back(r.recorded_at.has_value());
  if (deal.refunds)
    for (const Refund& r : *deal.refunds) state.refund_stamped.push_back(r.recorded_at.has_value());
  state.return_unstamped = deal.returned && !deal.returned_at;
  state.commission_pending = deal.commission_pending.has_value();
  return state;
}

// Only an amount held as a JSON string can count; a number, a missing member or text that doesn't
// parse gives false.
bool collected_above_zero(std::string_view detail_text) {
  auto detail = parse_json(detail_text);  // a detail that is not JSON counts as null
  if (!detail.ok()) return false;
  const JsonValue* collected = find_member(*detail, "collected");
  if (collected == nullptr || !collected->is_string()) return false;
  auto amount = parse_fixed_point(collected->get_ref<const std::string&>(), 3);
  return amount.ok() && *amount > 0;
}

// Rows come in id order, and the planner receives them in that order.
SqlResult<std::vector<StampAuditRow>> read_deal_audit(Connection& connection,
                                                      const std::string& deal_id) {
  HESTO_SQL_TRY_ASSIGN(Statement stmt,
                       connection.prepare_cached("SELECT action, at, detail FROM audit WHERE "
                                                 "entity = 'deal' AND entity_id = ?1 ORDER BY id"));
  HESTO_SQL_TRY(stmt.bind_text(1, deal_id));
  std::vector<StampAuditRow> rows;
  for (;;) {
    HESTO_SQL_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    StampAuditRow a;
    HESTO_SQL_TRY_ASSIGN(a.action, stmt.column_text(0));
    HESTO_SQL_TRY_ASSIGN(a.at, stmt.column_text(1));
    HESTO_SQL_TRY_ASSIGN(std::string detail, stmt.column_text(2));
    if (a.action == "commission.update") a.collected_above_zero = collected_above_zero(detail);
    rows.push_back(std::move(a));
  }
  return rows;
}

// A deal that parses but gets no plan, or lacks nothing after all, is counted in neither.
struct StampCounts {
  int stamped = 0;
  int unreadable = 0;
};

SqlResult<StampCounts> stamp_early_entries_in(Connection& connection) {
  StampCounts counts;
  HESTO_SQL_TRY_ASSIGN(std::vector<DealRow> deals, read_unstamped_deals(connection));
  for (const DealRow& row : deals) {
    auto parsed = parse_deal_json(row.data);
    if (!parsed.ok()) {
      ++counts.unreadable;
      continue;
    }
    Deal& deal = *parsed;
    const DealStampState state = stamp_state_of(deal);
    // The full parse may find nothing lacking where the probe had failed, so the question is asked
    // again.
    if (!state.lacks_any()) continue;
    HESTO_SQL_TRY_ASSIGN(std::vector<StampAuditRow> audit, read_deal_audit(connection, row.id));
    std::optional<StampAssignment> plan = plan_entry_stamps(state, audit);
    // Without a plan the deal is left unwritten, and a later run will try it again.
    if (!plan) continue;

    // Only positions the plan fills are written; the others keep what they have. The plan's lists
    // must be as long as the deal's, since they are indexed without a check.
    for (size_t i = 0; i < deal.receipts.size(); ++i)
      if (plan->receipts[i]) deal.receipts[i].recorded_at = rfc3339_millis(*plan->receipts[i]);
    if (deal.refunds)
      for (size_t j = 0; j < deal.refunds->size(); ++j)
        if (plan->refunds[j]) (*deal.refunds)[j].recorded_at = rfc3339_millis(*plan->refunds[j]);
    if (plan->returned_at) deal.returned_at = rfc3339_millis(*plan->returned_at);

    HESTO_SQL_TRY_ASSIGN(Statement update,
                         connection.prepare_cached("UPDATE deals SET data = ?1 WHERE id = ?2"));
    HESTO_SQL_TRY(update.bind_text(1, write_deal_json(deal)));
    HESTO_SQL_TRY(update.bind_text(2, row.id));
    HESTO_SQL_TRY(update.execute());
    ++counts.stamped;
  }
  return counts;
}

// Runs `body` in its own transaction; on failure rolls back and writes the
// WARN line `prefix` + the error code. Answers the body's value on success.
template <class F>
auto in_own_transaction(Connection& connection, std::string_view prefix, F&& body)
    -> std::optional<std::decay_t<decltype(body().value())>> {
  using Value = std::decay_t<decltype(body().value())>;
  // Turns a failure into one log line and an empty answer, so callers can tell that the work
  // failed but not why.
  auto fail = [&](SqliteFailure failure) -> std::optional<Value> {
    const CoreError e = storage_error(std::move(failure));
    write_log_line(LogLevel::WARN, fmt::format("{}{}", prefix, e.code));
    return std::nullopt;
  };
  // A deferred SQLite transaction takes no write lock until the first write, so a run that finds
  // nothing to change never asks for one.
  auto tx = Transaction::begin(connection, TransactionKind::Deferred);
  if (!tx.ok()) return fail(std::move(tx).failure());
  auto result = body();
  // The rollback's own result is ignored, because the failure worth logging is the one that
  // stopped the body.
  if (!result.ok()) {
    (void)tx->rollback();
    return fail(std::move(result).failure());
  }
  auto committed = tx->commit();
  if (!committed.ok()) return fail(std::move(committed).failure());
  return std::move(result).value();
}

}  // namespace

void refresh_plot_keys(Connection& connection) {
  (void)in_own_transaction(connection, "plot keys not refreshed: ", [&]() -> SqlResult<bool> {
    // The helper needs a body that yields a value, so the plain status is wrapped; the true itself
    // carries no meaning.
    HESTO_SQL_TRY(refresh_plot_keys_in(connection));
    return true;
  });
}

void stamp_early_entries(Connection& connection) {
  auto counts = in_own_transaction(connection, "early entries not stamped: ",
                                   [&] { return stamp_early_entries_in(connection); });
  // The failure is already logged. Past this point the transaction has committed, so the counts
  // describe stored changes.
  if (!counts) return;
  if (counts->stamped > 0)
    write_log_line(LogLevel::INFO, fmt::format("entry stamps added to {} deal(s) from earlier builds",
                                               counts->stamped));
  if (counts->unreadable > 0)
    write_log_line(LogLevel::WARN,
                   fmt::format("entry stamps: {} deal(s) could not be read", counts->unreadable));
}

// Each pass has its own transaction, so a failed key refresh neither stops the stamping nor is
// undone by it.
void run_data_fixups(Connection& connection) {
  refresh_plot_keys(connection);
  stamp_early_entries(connection);
}

}  // namespace hesto
