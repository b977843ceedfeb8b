/*
 * Wraps the SQLite C interface in owning objects that report failures as values. A Connection
 * prepares a Statement, which is bound, stepped and read, and which on destruction either
 * finalizes its handle or returns it to the connection's cache. That cache lives inside the
 * connection, so statements must be gone before the connection is. A Transaction points at its
 * Connection and rolls back on destruction unless it was ended before. A failure carries the
 * engine's code and text, or no code when this layer itself refused the call.
 */
#include "store/sqlite_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <list>

#include <fmt/format.h>

#include "text/code_points.h"

namespace hesto {
namespace {

// Strict UTF-8 check (no overlong forms, no surrogates, nothing above
// U+10FFFF). Written here because the engine hands back stored bytes as they
// are and the one rule needed is a dozen lines.
bool is_valid_utf8(std::string_view s) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* p = begin;
  const auto* end = p + s.size();
  while (p < end) {
    // Runs of ASCII at once: most stored text is JSON.
    p += text::ascii_prefix_length(s.substr(static_cast<std::size_t>(p - begin)));
    // The ASCII run may have reached the end, in which case there is no lead byte to read.
    if (p == end) break;
    unsigned char c = *p;
    int len;
    std::uint32_t cp;
    // C0 and C1 could only start overlong forms and F5 upwards only values above U+10FFFF, so
    // neither is accepted as a lead byte. For C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 =
    // 0xE9.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the text, such as E2 82 with its third byte missing, is
    // refused before anything past the end is read.
    if (end - p < len) return false;
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0 (overlong), ED A0 80 to
    // 0xD800 (a surrogate) and F4 90 80 80 to 0x110000 (too high).
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += len;
  }
  return true;
}

// Must be called before another engine call on the same handle, which may replace the message; the
// text is copied for that reason. Without a handle only the code's general text is available.
SqliteFailure engine_failure(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // sqlite3_errmsg describes the most recent call; when it has moved on (it
  // answers "not an error") fall back to the text of the code itself.
  if (msg == nullptr || std::string_view(msg) == "not an error") msg = sqlite3_errstr(rc);
  return SqliteFailure{rc, std::string(msg)};
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

// The absent code is what tells a refusal by this layer from an error of the engine.
SqliteFailure layer_failure(std::string description) {
  return SqliteFailure{std::nullopt, std::move(description)};
}

// ---------------------------------------------------------------------------
// Statement cache: most recently used at the front.

struct Statement::Cache {
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  std::list<Entry> entries;

  ~Cache() { clear(); }
  void clear() {
    for (auto& e : entries) sqlite3_finalize(e.stmt);
    entries.clear();
  }
  // Removes the entry as it hands it out, so a statement in use has one owner and two live users
  // of the same SQL never share a handle. The key is the exact text; null means that nothing is
  // cached for it.
  sqlite3_stmt* take(std::string_view sql) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->sql == sql) {
        sqlite3_stmt* s = it->stmt;
        entries.erase(it);
        return s;
      }
    }
    return nullptr;
  }
  void give_back(std::string sql, sqlite3_stmt* stmt) {
    // A second copy of the same SQL (two live at once) replaces the first.
    if (sqlite3_stmt* old = take(sql)) sqlite3_finalize(old);
    entries.push_front(Entry{std::move(sql), stmt});
    // Evicts from the back, where the least recently returned statement is. Evicted handles are
    // finalized here because nothing else owns them.
    while (entries.size() > static_cast<size_t>(Connection::kStatementCacheCapacity)) {
      sqlite3_finalize(entries.back().stmt);
      entries.pop_back();
    }
  }
};

// ---------------------------------------------------------------------------
// Statement

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, Cache* cache, std::string sql)
    : db_(db), stmt_(stmt), cache_(cache), sql_(std::move(sql)) {}

// The source is left with a null statement, which makes its release() do nothing.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)),
      sql_(std::move(other.sql_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must be returned or finalized before its handle is overwritten.
    // The self-check above keeps release() from giving away the very handle being moved.
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
    sql_ = std::move(other.sql_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (cache_ != nullptr) {
    // The reset ends a read that was still open, but it keeps the bound values; without
    // clear_bindings the next user of the cached statement would inherit them.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cache_->give_back(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  // Cleared so that a second release, for instance by the destructor, finds nothing to do.
  stmt_ = nullptr;
  cache_ = nullptr;
}

SqliteFailure Statement::failure_of(int rc) const { return engine_failure(db_, rc); }

// Parameter indexes start at 1. SQLITE_TRANSIENT makes the engine copy the bytes, so the caller's
// text need not outlive the call.
SqlStatus Statement::bind_text(int index, std::string_view value) {
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  if (rc != SQLITE_OK) return failure_of(rc);
  return {};
}

SqlStatus Statement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return failure_of(rc);
  return {};
}

SqlStatus Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return failure_of(rc);
  return {};
}

SqlStatus Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

SqlStatus Statement::bind_optional_int64(int index, std::optional<std::int64_t> value) {
  return value ? bind_int64(index, *value) : bind_null(index);
}

// True means that a row is ready to be read until the next step or reset. At the end or on an
// error the statement is reset at once, which ends its read and lets it be bound and run again.
SqlResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt_);
    return false;
  }
  // The failure text must be read before the reset, which may replace it.
  SqliteFailure failure = failure_of(rc);
  sqlite3_reset(stmt_);
  return failure;
}

// Turns "no row" into a failure for queries that must answer one. On success the statement stays
// on that row, so the column methods can follow directly.
SqlStatus Statement::step_row() {
  HESTO_SQL_TRY_ASSIGN(bool row, step());
  if (!row) return layer_failure("query returned no rows");
  return {};
}

SqlStatus Statement::execute() {
  HESTO_SQL_TRY_ASSIGN(bool row, step());
  if (row) {
    // Otherwise the statement would stay on its row and keep the read open.
    sqlite3_reset(stmt_);
    return layer_failure("statement returned rows");
  }
  return {};
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

// The returned view points into the engine's memory and ends with the next step, reset or release,
// so callers copy it. The type is checked before the text is fetched, because the engine would
// otherwise convert a number to text without complaint.
SqlResult<std::string_view> Statement::text_view(int index) {
  if (index < 0 || index >= sqlite3_column_count(stmt_))
    return layer_failure(fmt::format("invalid column index {}", index));
  int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_TEXT)
    return layer_failure(fmt::format("invalid column type {} at index {} ({}), expected TEXT",
                                     type_name(type), index, sqlite3_column_name(stmt_, index)));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr) return failure_of(sqlite3_errcode(db_));  // out of memory
  std::string_view text(data, static_cast<size_t>(size));
  if (!is_valid_utf8(text))
    return layer_failure(fmt::format("invalid UTF-8 text at column index {} ({})", index,
                                     sqlite3_column_name(stmt_, index)));
  return text;
}

SqlResult<std::string> Statement::column_text(int index) {
  HESTO_SQL_TRY_ASSIGN(std::string_view text, text_view(index));
  return std::string(text);
}

SqlResult<std::optional<std::string>> Statement::column_optional_text(int index) {
  // Only a valid index can answer "empty"; an invalid one falls through to text_view, which
  // reports it.
  if (index >= 0 && index < sqlite3_column_count(stmt_) && column_is_null(index))
    return std::optional<std::string>();
  HESTO_SQL_TRY_ASSIGN(std::string_view text, text_view(index));
  return std::optional<std::string>(std::string(text));
}

// Strict like text_view: the text '12' and NULL are both failures, not 12 and 0.
SqlResult<std::int64_t> Statement::column_int64(int index) {
  if (index < 0 || index >= sqlite3_column_count(stmt_))
    return layer_failure(fmt::format("invalid column index {}", index));
  int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_INTEGER)
    return layer_failure(fmt::format("invalid column type {} at index {} ({}), expected INTEGER",
                                     type_name(type), index, sqlite3_column_name(stmt_, index)));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

SqlResult<std::optional<std::int64_t>> Statement::column_optional_int64(int index) {
  if (index >= 0 && index < sqlite3_column_count(stmt_) && column_is_null(index))
    return std::optional<std::int64_t>();
  HESTO_SQL_TRY_ASSIGN(std::int64_t v, column_int64(index));
  return std::optional<std::int64_t>(v);
}

// ---------------------------------------------------------------------------
// Connection

struct Connection::Impl {
  sqlite3* db = nullptr;
  // Statements keep a pointer to this cache. As Impl is held on the heap, moving the Connection
  // leaves the address unchanged.
  Statement::Cache cache;

  ~Impl() {
    // Cached statements are finalized while the database handle they belong to is still open.
    cache.clear();
    // Statements still alive would make a plain close fail; the lifetime
    // contract forbids them, and sqlite3_close_v2 is safe either way.
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

SqlResult<Connection> Connection::open(std::string_view path) {
  // c_str() would end at the NUL, so "a", NUL, "b" would open the file "a".
  if (path.find('\0') != std::string_view::npos)
    return layer_failure("the database path contains a NUL character");
  std::string name(path);
  sqlite3* db = nullptr;
  // SQLITE_OPEN_URI lets a name built by sqlite_file_uri carry its mode. SQLITE_OPEN_NOMUTEX turns
  // off the engine's locking per connection, so two threads must not use one connection at the
  // same time.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Even a failed open normally yields a handle, which holds the detailed error and must still
    // be closed; it is null when the engine could not allocate it.
    int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    SqliteFailure failure = engine_failure(db, code);
    sqlite3_close_v2(db);
    return failure;
  }
  // From here on result codes carry the detailed cause in their upper bits, with the primary code
  // in the low byte.
  sqlite3_extended_result_codes(db, 1);
  auto impl = std::make_unique<Impl>();
  impl->db = db;
  return Connection(std::move(impl));
}

// Runs the statements in turn and discards any rows. It stops at the first failure, and the
// effects of earlier statements stay unless a surrounding transaction is rolled back.
SqlStatus Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated text and stops at an embedded NUL.
  if (sql.find('\0') != std::string_view::npos)
    return layer_failure("SQL text contains a NUL character");
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(impl_->db, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string description = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    // The extended code adds detail to rc; should the engine have moved on
    // to another error meanwhile, rc itself is the truth.
    int code = sqlite3_extended_errcode(impl_->db);
    // The low byte is the primary code: a unique violation, 2067, gives 19, the general constraint
    // error. Only when both agree does the extended code describe this failure.
    if ((code & 0xff) != (rc & 0xff)) code = rc;
    return SqliteFailure{code, std::move(description)};
  }
  return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(impl_->db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return engine_failure(impl_->db, rc);
  // The engine reports success without a statement for text that is blank or only a comment.
  if (stmt == nullptr) return layer_failure("SQL text holds no statement");
  // The tail is what follows the first statement. "SELECT 1; " passes, as only blanks and
  // semicolons remain, while "SELECT 1; SELECT 2" is refused instead of having its second half
  // ignored.
  if (tail != nullptr && std::string_view(tail, sql.data() + sql.size() - tail)
                                 .find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    sqlite3_finalize(stmt);
    return layer_failure("SQL text holds more than one statement");
  }
  return Statement(impl_->db, stmt, nullptr, std::string());
}

SqlResult<Statement> Connection::prepare_cached(std::string_view sql) {
  if (sqlite3_stmt* stmt = impl_->cache.take(sql))
    return Statement(impl_->db, stmt, &impl_->cache, std::string(sql));
  HESTO_SQL_TRY_ASSIGN(Statement fresh, prepare(sql));
  // Nothing enters the cache yet; setting the pointer and the key makes release() put the
  // statement there once its user is done.
  fresh.cache_ = &impl_->cache;
  fresh.sql_ = std::string(sql);
  return fresh;
}

// Counts idle statements only, since those in use have been taken out.
int Connection::cached_statement_count() const {
  return static_cast<int>(impl_->cache.entries.size());
}

std::int64_t Connection::changes() const { return sqlite3_changes64(impl_->db); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(impl_->db); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(impl_->db) == 0; }
sqlite3* Connection::raw() const { return impl_->db; }

// ---------------------------------------------------------------------------
// Transaction

SqlResult<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
  // IMMEDIATE claims the write lock now, so a competing writer is reported here; DEFERRED leaves
  // that to the first statement that needs a lock.
  HESTO_SQL_TRY(connection.execute_batch(kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE"
                                                                             : "BEGIN DEFERRED"));
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

// commit() and rollback() clear connection_, as does a move, so only a transaction that is still
// open is rolled back here.
Transaction::~Transaction() {
  if (connection_ != nullptr) (void)rollback();
}

// Ends the object's hold first, so it can be called once and the destructor then does nothing. A
// COMMIT refused as busy leaves the transaction open, which the ROLLBACK closes; the caller still
// gets the commit's failure.
SqlStatus Transaction::commit() {
  Connection* c = std::exchange(connection_, nullptr);
  auto status = c->execute_batch("COMMIT");
  if (!status.ok() && c->in_transaction()) (void)c->execute_batch("ROLLBACK");
  return status;
}

SqlStatus Transaction::rollback() {
  Connection* c = std::exchange(connection_, nullptr);
  // The engine rolls back by itself after some failures (a full disk, an
  // interrupt); a ROLLBACK then would only report "no transaction is active".
  if (!c->in_transaction()) return {};
  return c->execute_batch("ROLLBACK");
}

// Percent-encodes what is not plain, as ?, # and % have a meaning of their own in a URI. The path
// "/a b?.db" with mode "ro" gives "file:/a%20b%3F.db?mode=ro".
std::string sqlite_file_uri(const std::filesystem::path& path, std::string_view mode) {
  std::string uri = "file:";
  // Bytes are taken as unsigned so that those above 7F format as two hex digits; é in UTF-8
  // becomes %C3%A9.
  for (unsigned char c : path.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  return uri + "?mode=" + std::string(mode);
}

}  // namespace hesto
