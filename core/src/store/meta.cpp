/*
 * Reads, upserts and deletes single rows of the meta table through prepared statements whose keys
 * and values are bound as parameters. Both readers run one query through one helper and differ
 * only in whether the statement comes from the connection's cache.
 */
#include "store/meta.h"

#include "store/storage_error.h"

namespace hesto {
namespace {

constexpr std::string_view kReadMeta = "SELECT value FROM meta WHERE key = ?1";

// Takes the statement by value, so its lifetime ends with the read, whichever return is taken.
Result<std::optional<std::string>> read_with(Statement stmt, std::string_view key) {
  HESTO_STORE_TRY(stmt.bind_text(1, key));
  HESTO_STORE_TRY_ASSIGN(bool row, stmt.step());
  // A missing row is a success holding an empty optional, which keeps it apart from a stored empty
  // string.
  if (!row) return std::optional<std::string>();
  HESTO_STORE_TRY_ASSIGN(std::string value, stmt.column_text(0));
  return std::optional<std::string>(std::move(value));
}

}  // namespace

Result<std::optional<std::string>> read_meta(Connection& connection, std::string_view key) {
  HESTO_STORE_TRY_ASSIGN(Statement stmt, connection.prepare_cached(kReadMeta));
  return read_with(std::move(stmt), key);
}

Result<std::optional<std::string>> read_meta_plain(Connection& connection, std::string_view key) {
  HESTO_STORE_TRY_ASSIGN(Statement stmt, connection.prepare(kReadMeta));
  return read_with(std::move(stmt), key);
}

Status write_meta(Connection& connection, std::string_view key, std::string_view value) {
  // ON CONFLICT(key) needs a unique key column in meta; SQLite refuses to prepare the statement
  // without one.
  HESTO_STORE_TRY_ASSIGN(Statement stmt,
                         connection.prepare_cached(
                             "INSERT INTO meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO "
                             "UPDATE SET value = excluded.value"));
  HESTO_STORE_TRY(stmt.bind_text(1, key));
  HESTO_STORE_TRY(stmt.bind_text(2, value));
  HESTO_STORE_TRY(stmt.execute());
  return {};
}

Status delete_meta(Connection& connection, std::string_view key) {
  HESTO_STORE_TRY_ASSIGN(Statement stmt,
                         connection.prepare_cached("DELETE FROM meta WHERE key = ?1"));
  HESTO_STORE_TRY(stmt.bind_text(1, key));
  HESTO_STORE_TRY(stmt.execute());
  return {};
}

}  // namespace hesto
