/*
 * Writes audit rows and reads them back as JSON, newest first. Writing turns the detail into text
 * and inserts it with the current clock time; listing steps through the rows and parses each
 * detail again. Nothing here begins or commits a transaction, so the caller decides whether a row
 * stands or falls with its change.
 */
#include "service/audit_log.h"

#include <algorithm>
#include <optional>

#include "clock/time_text.h"
#include "store/request_field.h"
#include "service/backend.h"
#include "service/compact_json.h"
#include "store/storage_error.h"

namespace hesto {

Status write_audit(Backend& backend, std::string_view action, std::string_view entity, std::string_view entity_id,
                   ReplyValue detail) {
  if (detail.is_null()) detail = nlohmann::json::object();
  // Converted before the statement is prepared, so a detail that cannot be written leaves no row.
  HESTO_TRY_ASSIGN(std::string detail_text, compact_json_text(detail));
  const std::string at = rfc3339_millis(backend_now(backend));
  HESTO_STORE_TRY_ASSIGN(
      Statement statement,
      backend.store.prepare_cached(
          "INSERT INTO audit (at, action, entity, entity_id, detail) VALUES (?1, ?2, ?3, ?4, ?5)"));
  HESTO_STORE_TRY(statement.bind_text(1, at));
  HESTO_STORE_TRY(statement.bind_text(2, action));
  HESTO_STORE_TRY(statement.bind_text(3, entity));
  HESTO_STORE_TRY(statement.bind_text(4, entity_id));
  HESTO_STORE_TRY(statement.bind_text(5, detail_text));
  HESTO_STORE_TRY(statement.execute());
  return ok_status();
}

ReplyValue audit_row_value(const AuditEntry& row) {
  // With exceptions off, a parse failure yields a discarded value, which is replaced by null so
  // that one bad row does not fail the whole list.
  nlohmann::json detail = nlohmann::json::parse(row.detail, nullptr, /*allow_exceptions=*/false);
  if (detail.is_discarded()) detail = nullptr;
  return nlohmann::json{{"at", row.at},
                        {"action", row.action},
                        {"entity", row.entity},
                        {"entityId", row.entity_id},
                        {"detail", std::move(detail)}};
}

Result<ReplyValue> audit_list(Backend& backend, std::int64_t limit) {
  // The lower bound matters to SQLite, where a negative LIMIT means no limit at all: -7 becomes 1.
  limit = std::clamp<std::int64_t>(limit, 1, kAuditListMaxLimit);
  // Ordered by id rather than `at`, since rows can share a millisecond.
  HESTO_STORE_TRY_ASSIGN(
      Statement statement,
      backend.store.prepare_cached(
          "SELECT at, action, entity, entity_id, detail FROM audit ORDER BY id DESC LIMIT ?1"));
  HESTO_STORE_TRY(statement.bind_int64(1, limit));
  nlohmann::json rows = nlohmann::json::array();
  while (true) {
    HESTO_STORE_TRY_ASSIGN(bool has_row, statement.step());
    if (!has_row) break;
    AuditEntry row;
    HESTO_STORE_TRY_ASSIGN(row.at, statement.column_text(0));
    HESTO_STORE_TRY_ASSIGN(row.action, statement.column_text(1));
    HESTO_STORE_TRY_ASSIGN(row.entity, statement.column_text(2));
    HESTO_STORE_TRY_ASSIGN(row.entity_id, statement.column_text(3));
    HESTO_STORE_TRY_ASSIGN(row.detail, statement.column_text(4));
    rows.push_back(audit_row_value(row));
  }
  return rows;
}

Result<ReplyValue> handle_audit_list(Backend& backend, const JsonValue& payload) {
  // An explicit 0 is not a missing limit: it goes on to the clamp and becomes 1.
  HESTO_TRY_ASSIGN(std::optional<std::int64_t> limit, payload_field<std::optional<std::int64_t>>(payload, "limit"));
  return audit_list(backend, limit.value_or(kAuditListDefaultLimit));
}

}  // namespace hesto
