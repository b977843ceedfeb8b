/*
 * Reads, adds and prunes rows of the `operations` table with bound parameters. Lookup and
 * insertion share one record type, and pruning picks rows by the `at` text that insertion stored
 * as given. Each step returns early on failure, so later steps run only after earlier ones
 * succeed.
 */
#include "service/operation_log.h"

#include <chrono>

#include "clock/time_text.h"
#include "service/backend.h"
#include "store/storage_error.h"

namespace hesto {

Result<std::optional<OperationRecord>> find_operation_record(Backend& backend, std::string_view id) {
  HESTO_STORE_TRY_ASSIGN(Statement statement,
                         backend.store.prepare_cached(
                             "SELECT command, request_hash, result, at FROM operations WHERE id = ?1"));
  HESTO_STORE_TRY(statement.bind_text(1, id));
  HESTO_STORE_TRY_ASSIGN(bool has_row, statement.step());
  // No row is a success with an empty optional, which keeps an unknown id distinct from a failed
  // read.
  if (!has_row) return std::optional<OperationRecord>();
  OperationRecord record;
  record.id = std::string(id);
  // Columns count from 0 in SELECT order, while bound parameters count from 1.
  HESTO_STORE_TRY_ASSIGN(record.command, statement.column_text(0));
  HESTO_STORE_TRY_ASSIGN(record.request_hash, statement.column_text(1));
  HESTO_STORE_TRY_ASSIGN(record.result, statement.column_text(2));
  HESTO_STORE_TRY_ASSIGN(record.at, statement.column_text(3));
  return std::optional<OperationRecord>(std::move(record));
}

Status record_operation(Backend& backend, const OperationRecord& record) {
  HESTO_STORE_TRY_ASSIGN(
      Statement statement,
      backend.store.prepare_cached(
          "INSERT INTO operations (id, command, request_hash, result, at) VALUES (?1, ?2, ?3, ?4, ?5)"));
  HESTO_STORE_TRY(statement.bind_text(1, record.id));
  HESTO_STORE_TRY(statement.bind_text(2, record.command));
  HESTO_STORE_TRY(statement.bind_text(3, record.request_hash));
  HESTO_STORE_TRY(statement.bind_text(4, record.result));
  HESTO_STORE_TRY(statement.bind_text(5, record.at));
  HESTO_STORE_TRY(statement.execute());
  return ok_status();
}

Result<std::int64_t> prune_operation_results(Backend& backend) {
  const auto cutoff = backend_now(backend) - std::chrono::seconds(kOperationResultLifetimeSeconds);
  HESTO_STORE_TRY_ASSIGN(Statement statement,
                         backend.store.prepare_cached("DELETE FROM operations WHERE at < ?1"));
  // The cutoff needs the same text form as `at`, because strings are compared; a row stamped
  // exactly at the cutoff stays.
  HESTO_STORE_TRY(statement.bind_text(1, rfc3339_millis(cutoff)));
  HESTO_STORE_TRY(statement.execute());
  return backend.store.changes();
}

}  // namespace hesto
