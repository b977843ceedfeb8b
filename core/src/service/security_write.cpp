/*
 * Passes the writes to commit_transaction with a null second argument and ignores AfterCommit, so
 * nothing is queued here for after the commit.
 */
#include "service/security_write.h"

#include "service/backend.h"
#include "service/transaction.h"

namespace hesto {

Status commit_security_writes(Backend& backend, const std::function<Status()>& writes) {
  return commit_transaction(backend, nullptr, [&](AfterCommit&) { return writes(); });
}

}  // namespace hesto
