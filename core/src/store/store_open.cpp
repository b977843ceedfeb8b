#include "store/store_open.h"

#include "store/data_fixups.h"
#include "store/schema.h"
#include "store/storage_error.h"

namespace hesto {

Result<Connection> open_store(const std::filesystem::path& path) {
  std::string name = path.string();
  if (name.find('\0') != std::string::npos)
    return storage_error(layer_failure("the database path contains a NUL character"));
  // Connections accept URI names; a relative path that happens to start with
  // "file:" must still name a file.
  if (name.rfind("file:", 0) == 0) name = "./" + name;
  HESTO_STORE_TRY_ASSIGN(Connection connection, Connection::open(name));
  // A newer database must stay as it is, byte for byte: the settings below
  // would already write to it (switching a rollback-journal file to WAL
  // rewrites its header), so its version is asked first. The wait for a busy
  // file comes first so that this read waits like every other.
  HESTO_STORE_TRY(connection.execute_batch("PRAGMA busy_timeout = 5000"));
  HESTO_TRY_ASSIGN(std::int64_t version, schema_version(connection));
  if (version > kSchemaVersion) return core_error("VERSION_UNSUPPORTED", kVersionUnsupportedMessage);
  HESTO_TRY(apply_connection_settings(connection));
  HESTO_TRY(migrate_schema(connection, kSchemaVersion));
  refresh_plot_keys(connection);
  stamp_early_entries(connection);
  return connection;
}

Result<Connection> open_memory_connection() {
  HESTO_STORE_TRY_ASSIGN(Connection connection, Connection::open(":memory:"));
  HESTO_TRY(apply_connection_settings(connection));
  HESTO_TRY(migrate_schema(connection, kSchemaVersion));
  return connection;
}

}  // namespace hesto
