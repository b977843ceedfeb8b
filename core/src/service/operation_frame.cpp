/*
 * Runs a mutating operation so that a repeated request gets its first answer back instead of a
 * second run. The id and the request digest are worked out first, then the log is searched; only a
 * request without a record opens a transaction, in which the body runs and its answer is stored
 * beside its changes. The backend mutex held by the caller keeps other requests from slipping in
 * between the search and the insert.
 */
#include "service/operation_frame.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "clock/time_text.h"
#include "logging/log.h"
#include "service/backend.h"
#include "service/compact_json.h"
#include "service/operation_log.h"
#include "service/request_hash.h"
#include "service/transaction.h"
#include "store/request_field.h"
#include "store/storage_error.h"
#include "store/validation_error.h"

namespace hesto {

CoreError idempotency_conflict_error() {
  return core_error("IDEMPOTENCY_CONFLICT", "رقم العملية مستخدم لطلب مختلف. أعد فتح النافذة ثم أعد المحاولة.");
}

CoreError internal_error() {
  return core_error("INTERNAL", "تعذر إكمال العملية. أعد المحاولة، وإذا تكرر ذلك فراجع الدعم.");
}

namespace {

std::optional<std::string> operation_id_of(const JsonValue& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("operationId");
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The answer stored for a replay, read back.
Result<ReplyValue> stored_answer(const std::string& text) {
  auto answer = parse_json(text);
  // Damaged text ends the request with an error instead of running the operation again, as its
  // changes are already committed.
  if (!answer.ok()) return validation_error(answer.error());
  return ReplyValue(answer.value());
}

// apply_mutation and the `operations` row, with every exception turned into
// INTERNAL. Runs inside the open transaction.
Result<ReplyValue> run_body(Backend& backend, const DispatchTable& table, std::string_view operation,
                                const JsonValue& payload, const std::optional<std::string>& operation_id,
                                const std::string& request_hash, AfterCommit& effects) {
  // Catching here, inside the transaction callback, turns a thrown exception into an ordinary
  // error result, the same signal for rollback that a refused body gives.
  try {
    // The body comes first because its answer is part of the record; if it fails, the function
    // returns here and no record is written.
    HESTO_TRY_ASSIGN(ReplyValue answer, apply_mutation(backend, table, operation, payload, effects));
    if (operation_id) {
      HESTO_TRY_ASSIGN(std::string result_text, compact_json_text(answer));
      // A failed insert is returned as the operation's own failure, so a change is not committed
      // without the record that guards against repeating it.
      HESTO_TRY(record_operation(backend, OperationRecord{*operation_id, std::string(operation), request_hash,
                                                          std::move(result_text),
                                                          rfc3339_millis(backend_now(backend))}));
    }
    return answer;
  } catch (...) {
    write_log_line(LogLevel::ERROR, fmt::format("panic inside {}; rolling back", log_value(operation)));
    return internal_error();
  }
}

}  // namespace

Result<ReplyValue> run_idempotent_frame(Backend& backend, const DispatchTable& table, std::string_view operation,
                                        const JsonValue& payload) {
  const std::optional<std::string> operation_id = operation_id_of(payload);
  // 128 bytes pass and 129 are refused, before the payload is hashed or the log searched. The
  // error text gives the size, not the id, so an id of millions of bytes does not swell the log
  // line.
  if (operation_id && operation_id->size() > kMaxOperationIdBytes) {
    return request_field_error(
        "operationId", json_data_error(fmt::format("an operation id of {} bytes, more than {}",
                                                   operation_id->size(), kMaxOperationIdBytes)));
  }
  HESTO_TRY_ASSIGN(std::string request_hash, operation_request_hash(operation, payload));

  if (operation_id) {
    HESTO_TRY_ASSIGN(std::optional<OperationRecord> stored, find_operation_record(backend, *operation_id));
    if (stored) {
      // Name and digest must both match. Sending {"k":"b"} under an id recorded for {"k":"a"}
      // changes the digest and ends in the conflict below. Since failed runs leave no record, what
      // is replayed is the answer of a success.
      if (stored->command == operation && stored->request_hash == request_hash) return stored_answer(stored->result);
      return idempotency_conflict_error();
    }
  }

  // The body and its `operations` row in one transaction; the queued media
  // removals run only once it is committed.
  return run_transaction(backend, table.remove_media_files, [&](AfterCommit& effects) {
    return run_body(backend, table, operation, payload, operation_id, request_hash, effects);
  });
}

}  // namespace hesto
