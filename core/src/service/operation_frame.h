// The idempotent transaction frame of the 17 mutating operations.
//
// Design notes.
// - Exactly once per operationId: a request whose `operationId` (a JSON text
//   member of an object payload; any other value counts as absent) is already
//   in the `operations` log with the same operation name and request digest
//   is answered from the log, before any session check and without running,
//   changing, logging or auditing anything. The same id with another name or
//   digest answers IDEMPOTENCY_CONFLICT. Without an id the request simply runs.
// - All or nothing: the body, its audit rows and the `operations` row run in
//   one "BEGIN IMMEDIATE" transaction. Any CoreError, and any C++ exception
//   (the stand-in for a crash of the body: logged ERROR "panic inside {};
//   rolling back" and answered INTERNAL), rolls back through reset_connection,
//   so after a failure the connection is outside any transaction and the
//   request left no trace, no `operations` row included: it may be sent again
//   under the same id and runs afresh.
// - Files last: media files named in the removal list are removed only after
//   "COMMIT" succeeded, so a rolled-back change never loses a stored file.
#pragma once

#include <cstddef>
#include <string_view>

#include "service/dispatcher.h"
#include "base/result.h"

namespace hesto {

// The longest `operationId` taken, in bytes. The page sends a UUID (36
// characters); a longer id is refused as a bad request field ("رقم
// العملية") before anything runs or is stored.
inline constexpr std::size_t kMaxOperationIdBytes = 128;

// IDEMPOTENCY_CONFLICT "رقم العملية مستخدم لطلب مختلف. أعد فتح النافذة ثم أعد المحاولة.".
CoreError idempotency_conflict_error();

// INTERNAL "تعذر إكمال العملية. أعد المحاولة، وإذا تكرر ذلك فراجع الدعم.".
CoreError internal_error();

// Runs the mutating operation `operation` (served by `table`) inside the
// frame described above and answers its result.
// Requires: the backend mutex is held.
Result<ReplyValue> run_idempotent_frame(Backend& backend, const DispatchTable& table, std::string_view operation,
                                        const JsonValue& payload);

}  // namespace hesto
