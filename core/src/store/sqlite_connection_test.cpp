/*
 * Exercises connections, statements, the statement cache and transactions against the real engine,
 * mostly in a fresh in-memory database, and in scratch files where a file on disk or a second
 * connection matters. Failures are judged by their code: one from the engine must carry it, one
 * found by the layer itself must not. Destruction is part of what is tested: a cached statement
 * goes back and an open transaction rolls back when its object dies, so inner blocks mark that
 * moment.
 */
#include "store/sqlite_connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "testing/store_scratch.h"

namespace hesto {
namespace {

// Each call yields a separate private database. EXPECT is used because the fatal ASSERT macros
// need a function returning void.
Connection open_memory() {
  auto c = Connection::open(":memory:");
  EXPECT_TRUE(c.ok());
  return std::move(c).value();
}

TEST(ConnectionTest, OpensWithTheStoreFlagsAndCreatesTheFile) {
  testing::ScratchFolder dir;
  const std::string path = dir.file("new.sqlite");
  auto c = Connection::open(path);
  ASSERT_TRUE(c.ok()) << c.failure().description;
  ASSERT_TRUE(c->execute_batch("CREATE TABLE t(x)").ok());
  EXPECT_TRUE(std::filesystem::exists(path));
  // The engine answers 0 for read-write, 1 for read-only and -1 for an unknown database name.
  EXPECT_EQ(sqlite3_db_readonly(c->raw(), "main"), 0);

  // URI names are accepted.
  auto uri = Connection::open("file:" + dir.file("uri.sqlite") + "?mode=rwc");
  ASSERT_TRUE(uri.ok()) << uri.failure().description;
  ASSERT_TRUE(uri->execute_batch("CREATE TABLE t(x)").ok());
  EXPECT_TRUE(std::filesystem::exists(dir.file("uri.sqlite")));
}

TEST(ConnectionTest, PathWithNulFailsWithoutResultCode) {
  // The explicit length keeps the NUL inside the view; built from the bare literal, the view would
  // stop at "a" and name an ordinary file.
  auto c = Connection::open(std::string_view("a\0b", 3));
  ASSERT_FALSE(c.ok());
  EXPECT_FALSE(c.failure().code.has_value());
}

TEST(ConnectionTest, OpenFailureCarriesTheEngineCode) {
  testing::ScratchFolder dir;
  // The engine creates a missing file but not a missing folder, so this open has to fail.
  auto c = Connection::open(dir.file("missing-folder/x.sqlite"));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.failure().primary_code(), SQLITE_CANTOPEN);
}

TEST(StatementTest, BindsAndReadsEveryKind) {
  Connection c = open_memory();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(a TEXT, b INTEGER, c TEXT, d INTEGER)").ok());
  auto ins = c.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
  ASSERT_TRUE(ins.ok());
  ASSERT_TRUE(ins->bind_text(1, "نص عربي").ok());
  // The smallest 64-bit value shows that integers pass through at full width.
  ASSERT_TRUE(ins->bind_int64(2, INT64_MIN).ok());
  ASSERT_TRUE(ins->bind_optional_text(3, std::nullopt).ok());
  ASSERT_TRUE(ins->bind_optional_int64(4, 42).ok());
  ASSERT_TRUE(ins->execute().ok());
  EXPECT_EQ(c.changes(), 1);

  auto sel = c.prepare("SELECT a, b, c, d FROM t");
  ASSERT_TRUE(sel.ok());
  ASSERT_TRUE(sel->step_row().ok());
  EXPECT_EQ(*sel->column_text(0), "نص عربي");
  EXPECT_EQ(*sel->column_int64(1), INT64_MIN);
  EXPECT_EQ(*sel->column_optional_text(2), std::nullopt);
  EXPECT_EQ(*sel->column_optional_int64(3), std::optional<std::int64_t>(42));
  EXPECT_TRUE(sel->column_is_null(2));
  // The table holds one row, so the step after it finishes the statement.
  EXPECT_EQ(*sel->step(), false);
}

// Each read must fail, without an engine code, instead of coercing.
TEST(StatementTest, ColumnReadersRefuseOtherTypes) {
  Connection c = open_memory();
  // Column v has no declared type, so the engine converts nothing on insert: 7 stays INTEGER and
  // '7' stays TEXT. The rows are numbered from 0 in insertion order, which the cases below refer
  // to.
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(v);"
                              "INSERT INTO t VALUES (7), ('7'), (NULL), (1.5), (x'41'),"
                              " (CAST(x'c328' AS TEXT)), (CAST(x'eda080' AS TEXT)),"
                              " (CAST(x'41424344454647484950c328' AS TEXT)),"
                              " ('abcdefghijklmnop نص عربي ok')")
                  .ok());
  // One read: the row offset, which of the four readers to call (text or integer, required or
  // optional), and whether it must succeed.
  struct Case {
    int row;
    bool as_text;
    bool optional;
    bool ok;
  } cases[] = {
      {0, true, false, false},  {0, false, false, true},  // integer
      {1, true, false, true},   {1, false, false, false}, // text
      {2, true, false, false},  {2, false, false, false}, // null, required
      {2, true, true, true},    {2, false, true, true},   // null, optional
      {3, true, false, false},  {3, false, false, false}, // real
      {4, true, false, false},  {4, false, true, false},  // blob
      {5, true, false, false},  {5, true, true, false},   // invalid UTF-8
      {6, true, false, false},                            // encoded surrogate
      {7, true, false, false},  // invalid after a long ASCII run
      {8, true, false, true},   // valid after a long ASCII run
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << k.row << " text " << k.as_text);
    // The offset picks the row, so {4, false, true, false} reads the blob x'41' with the optional
    // integer reader and expects a failure.
    auto sel = c.prepare("SELECT v FROM t LIMIT 1 OFFSET ?1");
    ASSERT_TRUE(sel->bind_int64(1, k.row).ok());
    ASSERT_TRUE(sel->step_row().ok());
    bool ok;
    // Filled only when a read fails, so the final check holds trivially for a success and proves a
    // refusal came without an engine code.
    std::optional<int> code;
    if (k.as_text && k.optional) {
      auto r = sel->column_optional_text(0);
      ok = r.ok();
      if (!ok) code = r.failure().code;
    } else if (k.as_text) {
      auto r = sel->column_text(0);
      ok = r.ok();
      if (!ok) code = r.failure().code;
    } else if (k.optional) {
      auto r = sel->column_optional_int64(0);
      ok = r.ok();
      if (!ok) code = r.failure().code;
    } else {
      auto r = sel->column_int64(0);
      ok = r.ok();
      if (!ok) code = r.failure().code;
    }
    EXPECT_EQ(ok, k.ok);
    EXPECT_FALSE(code.has_value());
  }
}

TEST(StatementTest, StepRowAndExecuteCheckTheRowCount) {
  Connection c = open_memory();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(x)").ok());
  auto none = c.prepare("SELECT x FROM t");
  auto r = none->step_row();
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.failure().code.has_value());

  auto rows = c.prepare("SELECT 1");
  EXPECT_FALSE(rows->execute().ok());
}

TEST(StatementTest, BindOutOfRangeCarriesRangeCode) {
  Connection c = open_memory();
  auto s = c.prepare("SELECT ?1");
  // The statement has the single parameter ?1, so index 2 is out of range.
  auto r = s->bind_text(2, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().primary_code(), SQLITE_RANGE);
}

TEST(StatementTest, PrepareRefusesBadOrSeveralStatements) {
  Connection c = open_memory();
  auto bad = c.prepare("SELEC 1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.failure().primary_code(), SQLITE_ERROR);
  EXPECT_NE(bad.failure().description.find("syntax error"), std::string::npos);
  // A second statement after the semicolon is refused, while trailing blanks are accepted.
  EXPECT_FALSE(c.prepare("SELECT 1; SELECT 2").ok());
  EXPECT_TRUE(c.prepare("SELECT 1;  ").ok());
}

TEST(StatementCacheTest, ReusesResetStatementsWithClearedBindings) {
  Connection c = open_memory();
  {
    // Leaving this block destroys the statement while it still has a binding and a current row,
    // the state the cache must clean up.
    auto s = c.prepare_cached("SELECT ?1");
    ASSERT_TRUE(s->bind_int64(1, 5).ok());
    ASSERT_TRUE(s->step_row().ok());  // left in the middle of its rows
  }
  EXPECT_EQ(c.cached_statement_count(), 1);
  auto again = c.prepare_cached("SELECT ?1");
  EXPECT_EQ(c.cached_statement_count(), 0);  // taken out while in use
  ASSERT_TRUE(again->step_row().ok());
  // An unbound parameter reads as NULL; a leftover binding would give 5 here.
  EXPECT_TRUE(again->column_is_null(0));  // binding cleared
}

TEST(StatementCacheTest, KeepsAtMostItsCapacity) {
  Connection c = open_memory();
  // Runs 64 + 24 = 88 distinct texts. Each statement is dropped at the end of its pass, so the
  // cache overflows by 24 and must end at 64.
  for (int i = 0; i < Connection::kStatementCacheCapacity + 24; ++i) {
    auto s = c.prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s->step_row().ok());
    EXPECT_EQ(*s->column_int64(0), i);
  }
  EXPECT_EQ(c.cached_statement_count(), Connection::kStatementCacheCapacity);
}

TEST(StatementCacheTest, StatementsSurviveAMoveOfTheConnection) {
  Connection c = open_memory();
  auto s = c.prepare_cached("SELECT 3");
  Connection moved = std::move(c);
  ASSERT_TRUE(s->step_row().ok());
  EXPECT_EQ(*s->column_int64(0), 3);
  { auto drop = std::move(s).value(); }
  EXPECT_EQ(moved.cached_statement_count(), 1);
}

TEST(TransactionTest, CommitKeepsAndDropRollsBack) {
  Connection c = open_memory();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(x)").ok());
  {
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(tx.ok());
    EXPECT_TRUE(c.in_transaction());
    ASSERT_TRUE(c.execute_batch("INSERT INTO t VALUES (1)").ok());
    ASSERT_TRUE(tx->commit().ok());
    EXPECT_FALSE(c.in_transaction());
  }
  {
    auto tx = Transaction::begin(c, TransactionKind::Immediate);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(c.execute_batch("INSERT INTO t VALUES (2)").ok());
  }  // dropped without commit
  EXPECT_FALSE(c.in_transaction());
  // Only the committed row 1 remains; row 2 went with the dropped transaction.
  auto n = c.prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(n->step_row().ok());
  EXPECT_EQ(*n->column_int64(0), 1);
}

TEST(TransactionTest, BeginInsideATransactionFails) {
  Connection c = open_memory();
  auto outer = Transaction::begin(c);
  ASSERT_TRUE(outer.ok());
  // The engine does not nest BEGIN, so the second one fails while the outer transaction stays
  // open.
  auto inner = Transaction::begin(c);
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(inner.failure().primary_code(), SQLITE_ERROR);
}

TEST(TransactionTest, CommitFailureLeavesNoOpenTransaction) {
  testing::ScratchFolder dir;
  const std::string path = dir.file("db.sqlite");
  auto a = Connection::open(path);
  auto b = Connection::open(path);
  ASSERT_TRUE(a->execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1)").ok());
  // b reads (holding a shared lock) while a tries to commit a write.
  auto tx = Transaction::begin(*a);
  // This write begins the actual locking, since a deferred BEGIN takes no lock.
  ASSERT_TRUE(a->execute_batch("INSERT INTO t VALUES (2)").ok());
  auto reader = b->prepare("SELECT x FROM t");
  // The reader stays on its row, unfinished, and so keeps its shared lock. The commit needs an
  // exclusive lock and gets SQLITE_BUSY.
  ASSERT_TRUE(reader->step_row().ok());
  auto r = tx->commit();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure().primary_code(), SQLITE_BUSY);
  // The engine leaves a transaction open after a busy COMMIT, so this holds only because commit()
  // rolls back itself.
  EXPECT_FALSE(a->in_transaction());
}

TEST(ConnectionTest, BatchReportsEngineMessageAndCode) {
  Connection c = open_memory();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(x PRIMARY KEY); INSERT INTO t VALUES (1)").ok());
  auto r = c.execute_batch("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(r.ok());
  // Compares the whole extended code, not just the low eight bits, which shows that extended codes
  // are switched on.
  EXPECT_EQ(r.failure().code, SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_NE(r.failure().description.find("UNIQUE constraint failed"), std::string::npos);
  // A batch that returns rows is fine.
  EXPECT_TRUE(c.execute_batch("PRAGMA journal_mode = MEMORY; SELECT 1").ok());
}

}  // namespace
}  // namespace hesto
