/*
 * Brackets the body between begin and commit, with three exits that reset the connection before
 * the failure leaves: a throw, a failed answer and a failed commit.
 */
#include "service/transaction.h"

#include "service/backend.h"
#include "store/storage_error.h"

namespace hesto {

Status commit_transaction(Backend& backend, MediaFileRemover remover,
                          const std::function<Status(AfterCommit& effects)>& body) {
  if (backend.store.in_transaction()) reset_connection(backend);
  // SQLite takes the write lock here, so a competing writer is met before the body runs.
  HESTO_STORE_TRY(backend.store.execute_batch("BEGIN IMMEDIATE"));

  AfterCommit effects;
  Status done;
  try {
    done = body(effects);
  } catch (...) {
    reset_connection(backend);
    throw;
  }
  if (!done.ok()) {
    reset_connection(backend);
    return done;
  }
  if (auto committed = backend.store.execute_batch("COMMIT"); !committed.ok()) {
    reset_connection(backend);
    return storage_error(std::move(committed).failure());
  }
  effects.run(backend, remover);
  return ok_status();
}

}  // namespace hesto
