#include "store/store_open.h"

#include "files/file_system.h"
#include "store/schema.h"
#include "store/storage_error.h"

namespace hesto {

Result<Connection> open_store(const std::filesystem::path& path, const std::function<void()>& upgrade_begins) {
  std::string name = path.string();
  if (name.find('\0') != std::string::npos)
    return storage_error(layer_failure("the database path contains a NUL character"));
  // Connections accept URI names; a relative path that happens to start with
  // "file:" must still name a file.
  if (name.rfind("file:", 0) == 0) name = "./" + name;
  // The engine would create a missing file readable by everyone (0644 less
  // the umask). The office's records are private, so a new file is made 0600
  // here first; the engine gives its -wal and -shm companions the mode of the
  // database file. An empty file is a valid new database. Any failure is left
  // for the engine's open to report.
  if (auto created = real_file_system().create_new(name); created.ok()) (void)(*created)->close();
  HESTO_STORE_TRY_ASSIGN(Connection connection, Connection::open(name));
  // A database of a newer build is refused before the settings run: switching
  // a file that is not in write-ahead-log mode yet would rewrite its header,
  // and a newer database must stay exactly as it was. The busy timeout
  // touches no file and lets this first read wait for another writer.
  HESTO_STORE_TRY(connection.execute_batch("PRAGMA busy_timeout = 5000"));
  HESTO_TRY_ASSIGN(std::int64_t version, schema_version(connection));
  if (version > kSchemaVersion)
    return core_error("VERSION_UNSUPPORTED", kVersionUnsupportedMessage);
  HESTO_TRY(apply_connection_settings(connection));
  if (upgrade_begins && version >= 1 && version < kSchemaVersion) upgrade_begins();
  HESTO_TRY(migrate_schema(connection, kSchemaVersion));
  run_data_fixups(connection);
  return connection;
}

Result<Connection> open_memory_connection() {
  HESTO_STORE_TRY_ASSIGN(Connection connection, Connection::open(":memory:"));
  HESTO_TRY(apply_connection_settings(connection));
  HESTO_TRY(migrate_schema(connection, kSchemaVersion));
  return connection;
}

}  // namespace hesto
