// A small RAII layer over SQLite for the store.
//
// Design notes
// - Every failure is a value: a SqliteFailure holding the engine's extended
//   result code (when the engine gave one) and a description. Nothing here
//   throws and nothing here logs; callers turn a failure into the CoreError of
//   an operation with storage_error (store/storage_error.h), exactly once, at
//   the point where they give up.
// - A Connection owns one sqlite3 handle, opened read-write, creating the file
//   when missing, accepting URI file names, and WITHOUT the engine's own
//   per-connection mutex: the back end serialises all use of a store
//   connection under the backend mutex, so a Connection and its Statements
//   must only ever be used by one thread at a time.
// - Statements come either uncached (prepare) or from a per-connection cache
//   of up to kStatementCacheCapacity prepared statements keyed by their SQL text (prepare_cached).
//   A cached statement goes back to the cache, reset and with its bindings
//   cleared, when its Statement object is destroyed; the least recently used
//   one is finalised when the cache is full.
// - Column readers check the stored type and fail instead of coercing: an
//   INTEGER column read as text, a NULL read as a required value or a text
//   that is not valid UTF-8 is a failure without a result code (storage_error
//   reports it with the generic message).
//
// Lifetime: every Statement and Transaction must be destroyed before the
// Connection it came from. A Connection may be moved; statements already
// handed out stay valid across the move, a Transaction does not (it refers to
// the Connection object), so never move a Connection inside a transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <cassert>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace hesto {

// A failure of the database layer.
struct SqliteFailure {
  // The engine's extended result code (primary code in the low eight bits),
  // or none for a failure found by this layer itself (a column of another type
  // than asked, no row where one was required, invalid UTF-8, a file name with
  // an embedded NUL, ...).
  std::optional<int> code;
  // English description: the engine's error message where there is one. Only
  // ever written to the log, never shown to the user.
  std::string description;

  // The primary result code (code & 0xff), or none.
  std::optional<int> primary_code() const {
    if (!code) return std::nullopt;
    return *code & 0xff;
  }
  bool operator==(const SqliteFailure&) const = default;
};

// The value of a database-layer call or the SqliteFailure that stopped it.
// Built implicitly from either; SqlResult<void> (SqlStatus) carries no value.
// The failure is read with failure() (error() is the same).
template <class T>
using SqlResult = Expected<T, SqliteFailure>;

using SqlStatus = SqlResult<void>;

// A failure of this layer itself (no engine result code).
SqliteFailure layer_failure(std::string description);

class Connection;

// One prepared statement. Move-only. Parameters are numbered from 1 (?1, ?2,
// ...), columns from 0, as in the engine.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // An uncached statement is finalised; a cached one is reset, its bindings
  // cleared, and handed back to its connection's cache.
  ~Statement();

  // Binders. A wrong index fails with the engine's SQLITE_RANGE. Text is
  // copied by the engine (SQLITE_TRANSIENT), so the argument need not outlive
  // the call.
  SqlStatus bind_text(int index, std::string_view value);
  SqlStatus bind_int64(int index, std::int64_t value);
  SqlStatus bind_null(int index);
  SqlStatus bind_optional_text(int index, const std::optional<std::string>& value);
  SqlStatus bind_optional_int64(int index, std::optional<std::int64_t> value);

  // Advances the statement: true when a row is available, false when the
  // statement has finished. After false (or a failure) the next step starts
  // the statement over.
  SqlResult<bool> step();
  // step() that requires a row: "query returned no rows" (no result code)
  // when the statement finished without one.
  SqlStatus step_row();
  // Runs a statement that returns no rows to completion. A row is a failure
  // ("statement returned rows"), so that a query is not run by mistake.
  SqlStatus execute();
  // Resets the statement so that it can run again; bindings are kept.
  void reset();

  // Column readers for the current row (valid after step() answered true).
  // Each checks the stored type: a text reader accepts only TEXT (and NULL
  // for the optional forms), an integer reader only INTEGER. Texts are
  // checked to be valid UTF-8.
  SqlResult<std::string> column_text(int index);
  SqlResult<std::optional<std::string>> column_optional_text(int index);
  SqlResult<std::int64_t> column_int64(int index);
  SqlResult<std::optional<std::int64_t>> column_optional_int64(int index);
  // Whether the column of the current row is NULL.
  bool column_is_null(int index) const;
  int column_count() const;

  // The engine's statement, for the rare call this layer does not wrap.
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  struct Cache;
  Statement(sqlite3* db, sqlite3_stmt* stmt, Cache* cache, std::string sql);
  SqliteFailure failure_of(int rc) const;
  SqlResult<std::string_view> text_view(int index);
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  Cache* cache_ = nullptr;  // not null for a cached statement
  std::string sql_;          // cache key of a cached statement
};

// The SQLite "file:" URI of a plain path with `mode` ("ro" or "rw"; never
// created): every byte but letters, digits and "/-_.~" percent-encoded, so no
// character of the path can add a query parameter.
std::string sqlite_file_uri(const std::filesystem::path& path, std::string_view mode);

// How a transaction begins.
enum class TransactionKind { Deferred, Immediate };

// One store connection. Move-only; closing happens in the destructor (the
// cached statements are finalised first).
class Connection {
 public:
  // The size of the prepared-statement cache. Sized from the call sites:
  // count the distinct SQL texts passed to prepare_cached in the non-test
  // sources (`grep -rn prepare_cached core/src --include=*.cpp | grep -v
  // _test`: 37 in this build, with the deals and clients rooms' operations
  // still to come) and keep about half as much again in reserve, so that the
  // statements operations use repeatedly are never evicted by each other.
  // A held statement costs a few kilobytes of the engine's memory.
  static constexpr int kStatementCacheCapacity = 64;

  // Opens (creating when missing) the database at `path`, which may be a
  // plain path, ":memory:" or a "file:" URI. Extended result codes are
  // switched on. A path with an embedded NUL fails without a result code.
  // Applies no settings (see apply_connection_settings).
  static SqlResult<Connection> open(std::string_view path);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more ';'-separated statements; rows they return are skipped.
  SqlStatus execute_batch(std::string_view sql);
  // A fresh statement, finalised when dropped.
  SqlResult<Statement> prepare(std::string_view sql);
  // A statement from the cache (prepared and cached on first use). Two live
  // Statements of the same SQL at once are allowed: the second is prepared
  // anew and both go back to the cache when dropped (one of them wins).
  SqlResult<Statement> prepare_cached(std::string_view sql);

  // Number of statements held by the cache right now (for tests).
  int cached_statement_count() const;

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // Whether a transaction is open on this connection.
  bool in_transaction() const;
  // The engine's handle, for the rare call this layer does not wrap (the
  // online backup API, for instance). Owned by the Connection.
  sqlite3* raw() const;

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A transaction begun by this connection. Commit or roll back explicitly; a
// Transaction destroyed while still open rolls back (errors of that rollback
// are ignored: the engine has then already rolled back).
class Transaction {
 public:
  static SqlResult<Transaction> begin(Connection& connection,
                                      TransactionKind kind = TransactionKind::Deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT". On failure the transaction is rolled back before the failure is
  // answered, so the connection is never left inside it.
  SqlStatus commit();
  // "ROLLBACK". Not an error when the engine already rolled back.
  SqlStatus rollback();
  bool active() const { return connection_ != nullptr; }

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace hesto

// Inside a function answering SqlResult: return the failure of `expr`.
#define HESTO_SQL_TRY(expr)                                   \
  do {                                                        \
    auto&& hesto_sql_try_ = (expr);                           \
    if (!hesto_sql_try_.ok())                                 \
      return std::move(hesto_sql_try_).failure();             \
  } while (0)

#define HESTO_SQL_TRY_ASSIGN_IMPL(tmp, decl, expr)            \
  auto tmp = (expr);                                          \
  if (!tmp.ok()) return std::move(tmp).failure();             \
  decl = std::move(tmp).value()

// Inside a function answering SqlResult: return the failure of `expr`, or
// move its value into `decl`.
#define HESTO_SQL_TRY_ASSIGN(decl, expr) \
  HESTO_SQL_TRY_ASSIGN_IMPL(HESTO_CONCAT(hesto_sql_try_, __LINE__), decl, expr)
