// The `operations` log: one row per accepted mutating request that carried
// an `operationId`, holding the answer that a replay of the same request gets.
//
// Rows are written inside the request's own transaction, so a failed request
// leaves none and may be sent again under the same id. Rows live at least 30
// days; prune_operation_results removes older ones once at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hesto {

struct Backend;

// One row of `operations`.
struct OperationRecord {
  std::string id;            // the request's operationId, as sent
  std::string command;       // the operation name
  std::string request_hash;  // operation_request_hash of the request
  std::string result;        // the answer as canonical JSON text
  std::string at;            // rfc3339_millis of the recording time
};

// How long a row is kept at least: 30 days.
inline constexpr std::int64_t kOperationResultLifetimeSeconds = 2592000;

// The row of `id`, or none. A database failure answers storage_error.
// Requires: the backend mutex is held.
Result<std::optional<OperationRecord>> find_operation_record(Backend& backend, std::string_view id);

// Inserts `record` (all five columns as given). A failure, an id already
// present included, answers storage_error.
// Requires: the backend mutex is held.
Status record_operation(Backend& backend, const OperationRecord& record);

// Removes the rows recorded more than 30 days before the clock's current
// time (a textual comparison of the stamps, which is time order) and answers
// how many went. A database failure answers storage_error.
// Requires: the backend mutex is held.
Result<std::int64_t> prune_operation_results(Backend& backend);

}  // namespace hesto
