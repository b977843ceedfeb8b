// One transaction for the writes of a security operation.
//
// The operations that change the office code, the quick PIN or the auto-lock
// period run outside the idempotent frame, yet their meta rows and their audit
// row must be stored together or not at all: a reported failure must never
// leave the code changed without its audit row, or the PIN half removed. Their
// callers change the in-memory session only after this returns success.
#pragma once

#include <functional>

#include "base/result.h"

namespace hesto {

struct Backend;

// Runs `writes` inside one "BEGIN IMMEDIATE" transaction on the Backend's
// store and commits it (commit_transaction, service/transaction.h). A connection still inside an earlier transaction is
// reset first. When `writes` fails, or the begin or the commit fails, nothing
// of it stays and the failure is answered (database failures as
// storage_error).
// Requires: the backend mutex is held.
Status commit_security_writes(Backend& backend, const std::function<Status()>& writes);

}  // namespace hesto
