#include "service/security_write.h"

#include "service/backend.h"
#include "store/storage_error.h"

namespace hesto {

Status commit_security_writes(Backend& backend, const std::function<Status()>& writes) {
  if (backend.store.in_transaction()) reset_connection(backend);
  HESTO_STORE_TRY_ASSIGN(Transaction transaction,
                         Transaction::begin(backend.store, TransactionKind::Immediate));
  Status written = writes();
  if (!written.ok()) {
    (void)transaction.rollback();
    if (backend.store.in_transaction()) reset_connection(backend);
    return written;
  }
  HESTO_STORE_TRY(transaction.commit());
  return ok_status();
}

}  // namespace hesto
