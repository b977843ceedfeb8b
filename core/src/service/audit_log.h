// The audit log: one row in the table `audit` for every change that matters
// to the office, written by the operation itself on the Backend's connection.
//
// Inside a mutating operation the row belongs to the frame's transaction, so
// a change and its audit row are stored together or not at all; operations
// without a transaction commit their row on its own right after their change.
// Rows are only ever inserted. Actions are an entity, a dot and a verb
// (`property.archive`); entities are `property`, `deal`, `client`, `office`,
// `media` and `backup`. A detail never holds a secret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_reader.h"
#include "json/json_writer.h"

#include "base/result.h"

namespace hesto {

struct Backend;

// One row of `audit`, columns in table order.
struct AuditEntry {
  std::string at;         // rfc3339_millis of the writing time
  std::string action;     // "property.archive"
  std::string entity;     // "property"
  std::string entity_id;  // the thing's id, or "office" / "rules"
  std::string detail;     // a JSON object as canonical text, at least "{}"
};

// Default and bounds of the number of rows audit_list answers.
inline constexpr std::int64_t kAuditListDefaultLimit = 200;
inline constexpr std::int64_t kAuditListMaxLimit = 1000;

// Inserts one row stamped with the Backend's clock; `detail` (an object, null
// meaning {}) is stored as canonical JSON text. Takes part in the caller's
// transaction when one is open. A database failure answers storage_error; a
// detail that cannot be written answers VALIDATION_ERROR.
// Requires: the backend mutex is held.
Status write_audit(Backend& backend, std::string_view action, std::string_view entity, std::string_view entity_id,
                   ReplyValue detail);

// The newest rows first (highest id first), at most `limit` clamped to
// 1..1000, each as audit_row_value. A database failure answers storage_error.
// Requires: the backend mutex is held.
Result<ReplyValue> audit_list(Backend& backend, std::int64_t limit);

// One row as the front end sees it: `at`, `action`, `entity`, `entityId` and
// `detail` (the stored text parsed back, or null when it does not parse).
ReplyValue audit_row_value(const AuditEntry& row);

// The `audit_list` operation after its guard (session and the `office`
// grant): reads the optional integer `limit` (absent or null: 200; anything
// but a signed 64-bit integer: VALIDATION_ERROR with the label of `limit`).
// Requires: the backend mutex is held.
Result<ReplyValue> handle_audit_list(Backend& backend, const JsonValue& payload);

}  // namespace hesto
