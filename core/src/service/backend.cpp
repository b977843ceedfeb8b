/*
 * Builds the backend's shared state and swaps its database connection when it has to be reset,
 * reopened or replaced by one in memory. Each swap opens the new connection first and assigns it
 * only on success, so a failure leaves the old one in place.
 */
#include "service/backend.h"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "logging/log.h"
#include "store/store_open.h"

namespace hesto {

// media_root copies the folder before data_dir moves it away. Members initialise in declaration
// order, so media_root has to be declared first.
Backend::Backend(Connection store_connection, std::filesystem::path data_folder,
                 std::shared_ptr<const Clock> clock_source, std::shared_ptr<FileSystem> files)
    : media_root(data_folder),
      data_dir(std::move(data_folder)),
      store(std::move(store_connection)),
      clock(std::move(clock_source)),
      file_system(std::move(files)) {}

std::shared_ptr<const Clock> shared_real_clock() {
  // The computer's clock lives until the process ends; nothing to delete.
  return std::shared_ptr<const Clock>(&real_clock(), [](const Clock*) {});
}

void reset_connection(Backend& backend) {
  if (!backend.store.in_transaction()) return;
  if (auto rolled_back = backend.store.execute_batch("ROLLBACK"); !rolled_back.ok()) {
    write_log_line(LogLevel::ERROR, fmt::format("rollback failed: {}", rolled_back.failure().description));
  }
  if (!backend.store.in_transaction()) return;

  // An in-memory database has no file name, and its contents would go with the connection, so it
  // is kept.
  const char* file = sqlite3_db_filename(backend.store.raw(), "main");
  if (file == nullptr || *file == '\0') {
    write_log_line(LogLevel::WARN, "in-memory database cannot be reset");
    return;
  }
  Result<Connection> reopened = open_store(std::filesystem::path(file));
  if (!reopened.ok()) {
    write_log_line(LogLevel::ERROR,
                   fmt::format("could not reset the database connection: {}", reopened.error().code));
    return;
  }
  backend.store = std::move(reopened).value();
}

Status reopen_store(Backend& backend) {
  HESTO_TRY_ASSIGN(Connection reopened, open_store(backend.data_dir / "hesto.sqlite"));
  backend.store = std::move(reopened);
  backend.restore_failed = false;
  return ok_status();
}

Status open_memory_store(Backend& backend) {
  HESTO_TRY_ASSIGN(Connection memory, open_memory_connection());
  backend.store = std::move(memory);
  // Set only once the memory store is in place; reopen_store clears the flag again after a
  // successful open.
  backend.restore_failed = true;
  return ok_status();
}

}  // namespace hesto
