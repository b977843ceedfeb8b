// The idempotent transaction frame, driven through CommandService with a
// small table of fake operations whose behaviour the payload steers.
#include "service/operation_frame.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/audit_log.h"
#include "service/backend.h"
#include "service/operation_log.h"
#include "store/request_field.h"
#include "store/storage_error.h"
#include "store/store_open.h"
#include "testing/backend_harness.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

using testing::BackendHarness;

// Saves the key `k`: one meta row "applied:<k>" and one audit row, then
// fails, throws or queues media removals as the payload asks.
Result<ReplyValue> fake_save(Backend& backend, const JsonValue& payload, AfterCommit& removals) {
  HESTO_TRY_ASSIGN(std::string key, payload_string_field(payload, "k"));
  HESTO_STORE_TRY_ASSIGN(Statement insert,
                         backend.store.prepare_cached("INSERT INTO meta (key, value) VALUES (?1, 'x')"));
  HESTO_STORE_TRY(insert.bind_text(1, "applied:" + key));
  HESTO_STORE_TRY(insert.execute());
  HESTO_TRY(write_audit(backend, "client.test", "client", key, ReplyValue{{"k", key}}));
  if (const JsonValue* media = find_member(payload, "media")) {
    for (const auto& id : *media) removals.remove_media(id.get<std::string>());
  }
  if (find_member(payload, "fail") != nullptr) return core_error("VERSION_CONFLICT", "تغيّرت البيانات.");
  if (find_member(payload, "throw") != nullptr) throw std::runtime_error("body crashed");
  HESTO_STORE_TRY_ASSIGN(Statement count,
                         backend.store.prepare_cached("SELECT COUNT(*) FROM meta WHERE key LIKE 'applied:%'"));
  HESTO_STORE_TRY(count.step_row());
  HESTO_STORE_TRY_ASSIGN(std::int64_t applied, count.column_int64(0));
  return ReplyValue{{"key", key}, {"applied", applied}, {"ratio", 1.0}, {"text", "عقار/\"x\""}};
}

// The removals that reached the remover, with whether a transaction was open
// at that moment (it must never be).
struct RemovalLog {
  std::vector<std::string> ids;
  // Removals that ran while the change was still open (uncommitted).
  std::vector<std::string> before_commit;
  // The committed "applied:" rows each removal saw, read on a connection of
  // its own (so only what was committed counts).
  std::vector<std::int64_t> committed_rows;
};
RemovalLog g_removals;

void record_removal(Backend& backend, std::string_view media_id) {
  g_removals.ids.emplace_back(media_id);
  if (backend.store.in_transaction()) g_removals.before_commit.emplace_back(media_id);
  auto other = open_store(backend.data_dir / "hesto.sqlite");
  std::int64_t rows = -1;
  if (other.ok()) {
    if (auto count = other->prepare("SELECT COUNT(*) FROM meta WHERE key LIKE 'applied:%'");
        count.ok() && count->step_row().ok()) {
      rows = count->column_int64(0).value();
    }
  }
  g_removals.committed_rows.push_back(rows);
}

// Readers of the shape of the rooms' own: each required member in order.
struct ArchiveInput {
  std::string id;
  std::string reason;
};
Result<ArchiveInput> read_archive_input(const JsonValue& payload) {
  ArchiveInput in;
  HESTO_TRY_ASSIGN(in.id, payload_string_field(payload, "id"));
  HESTO_TRY_ASSIGN(in.reason, payload_string_field(payload, "reason"));
  return in;
}
struct RemoveInput {
  std::string id;
  std::int64_t expected_version = 0;
};
Result<RemoveInput> read_remove_input(const JsonValue& payload) {
  RemoveInput in;
  HESTO_TRY_ASSIGN(in.id, payload_string_field(payload, "id"));
  HESTO_TRY_ASSIGN(in.expected_version, payload_field<std::int64_t>(payload, "expectedVersion"));
  return in;
}

// A body behind a reader of its operation: it runs only with a
// readable input, and before it looks at the session.
int g_archive_runs = 0;
Result<ReplyValue> fake_archive(Backend& backend, ArchiveInput&& input) {
  ++g_archive_runs;
  HESTO_TRY(require_session_access(backend, std::nullopt, true));
  return ReplyValue{{"id", input.id}, {"reason", input.reason}};
}

Result<ReplyValue> fake_remove(Backend&, RemoveInput&& input, AfterCommit& removals) {
  removals.remove_media(input.id + "-photo");
  return ReplyValue::object();
}

const Route kFakeMutations[] = {
    {.name = "client_save", .mutating = true, .steps = payload_steps<fake_save>},
    {.name = "property_archive", .mutating = true, .steps = route_steps<read_archive_input, fake_archive>},
    {.name = "property_remove_archived", .mutating = true, .steps = route_steps<read_remove_input, fake_remove>},
};
const DispatchTable kFakeTable = join_route_lists({kFakeMutations}, record_removal);

class OperationFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_removals = {};
    g_archive_runs = 0;
  }

  std::int64_t applied() { return harness_.query_int("SELECT COUNT(*) FROM meta WHERE key LIKE 'applied:%'"); }
  std::int64_t audit_rows() { return harness_.query_int("SELECT COUNT(*) FROM audit"); }
  std::int64_t operation_rows() { return harness_.query_int("SELECT COUNT(*) FROM operations"); }
  bool in_transaction() {
    return harness_.service().with_backend([](Backend& b) { return b.store.in_transaction(); });
  }

  BackendHarness harness_{kFakeTable};
};

TEST_F(OperationFrameTest, ReplayAnswersTheSameBytesAndChangesNothing) {
  auto first = harness_.call("client_save", R"({"operationId":"op-1","k":"a"})");
  ASSERT_TRUE(first.ok()) << first.error().code;
  harness_.clock().advance(std::chrono::seconds(5));
  // Same request, members in another order: the stored answer, byte for byte.
  auto replay = harness_.call("client_save", R"({"k":"a","operationId":"op-1"})");
  ASSERT_TRUE(replay.ok());
  EXPECT_EQ(write_reply_text(*replay), write_reply_text(*first));
  EXPECT_EQ(applied(), 1);
  EXPECT_EQ(audit_rows(), 1);
  EXPECT_EQ(operation_rows(), 1);
  EXPECT_EQ(harness_.query_text("SELECT command FROM operations WHERE id = 'op-1'"), "client_save");
  EXPECT_EQ(harness_.query_text("SELECT result FROM operations WHERE id = 'op-1'"),
            R"({"applied":1,"key":"a","ratio":1.0,"text":"عقار/\"x\""})");
  EXPECT_EQ(harness_.query_text("SELECT at FROM operations WHERE id = 'op-1'"), "2023-11-14T22:13:20.000Z");
}

TEST_F(OperationFrameTest, AReplayRunsNothing) {
  ASSERT_TRUE(harness_.call("client_save", R"({"operationId":"op-1","k":"a"})").ok());
  // A replay whose body would now fail still answers the stored result:
  // nothing runs for a finished operation id.
  harness_.execute("DROP TABLE audit");
  auto replay = harness_.call("client_save", R"({"operationId":"op-1","k":"a"})");
  ASSERT_TRUE(replay.ok());
  EXPECT_EQ((*replay)["key"], "a");
}

TEST_F(OperationFrameTest, SameIdWithAnotherRequestIsAConflictAndChangesNothing) {
  ASSERT_TRUE(harness_.call("client_save", R"({"operationId":"op-1","k":"a"})").ok());
  const char* conflicting[] = {
      R"({"operationId":"op-1","k":"b"})",
      R"({"operationId":"op-1","k":"a","extra":null})",
  };
  for (const char* payload : conflicting) {
    auto answer = harness_.call("client_save", payload);
    ASSERT_FALSE(answer.ok()) << payload;
    EXPECT_EQ(answer.error(), idempotency_conflict_error()) << payload;
  }
  // The same id recorded under another operation name.
  harness_.execute(
      "UPDATE operations SET command = 'reminder_done' WHERE id = 'op-1'");
  auto other_name = harness_.call("client_save", R"({"operationId":"op-1","k":"a"})");
  ASSERT_FALSE(other_name.ok());
  EXPECT_EQ(other_name.error().code, "IDEMPOTENCY_CONFLICT");
  EXPECT_EQ(applied(), 1);
  EXPECT_EQ(audit_rows(), 1);
}

TEST_F(OperationFrameTest, OnlyATextOperationIdIsRecorded) {
  const char* unrecorded[] = {
      R"({"operationId":42,"k":"n1"})",
      R"({"operationId":null,"k":"n2"})",
      R"({"operationId":["x"],"k":"n3"})",
      R"({"k":"n4"})",
  };
  for (const char* payload : unrecorded) ASSERT_TRUE(harness_.call("client_save", payload).ok()) << payload;
  EXPECT_EQ(operation_rows(), 0);
  // Without an id the request runs every time it is sent (here the second run
  // fails on the body's own duplicate key, which shows it ran).
  EXPECT_FALSE(harness_.call("client_save", R"({"k":"n4"})").ok());
  // A new id for the same request runs it again.
  ASSERT_TRUE(harness_.call("client_save", R"({"operationId":"a","k":"m"})").ok());
  EXPECT_FALSE(harness_.call("client_save", R"({"operationId":"b","k":"m"})").ok());
  EXPECT_EQ(operation_rows(), 1);
}

TEST_F(OperationFrameTest, AnOverlongOperationIdIsRefusedAndNothingRuns) {
  ::hesto::testing::LogCapture log;
  const std::string longest(kMaxOperationIdBytes, 'i');
  ASSERT_TRUE(harness_.call("client_save", R"({"operationId":")" + longest + R"(","k":"a"})").ok());
  for (std::size_t size : {kMaxOperationIdBytes + 1, std::size_t{3'000'000}}) {
    auto answer = harness_.call("client_save", R"({"operationId":")" + std::string(size, 'i') + R"(","k":"b"})");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(answer.error().message, "بيانات الطلب غير صالحة: رقم العملية");
  }
  EXPECT_EQ(operation_rows(), 1);
  EXPECT_EQ(applied(), 1);
  const std::vector<std::string> lines = log.stop();
  int field_lines = 0;
  for (const std::string& line : lines) {
    EXPECT_LT(line.size(), 300u) << line;
    field_lines += line.find("invalid request field operationId") != std::string::npos;
  }
  EXPECT_EQ(field_lines, 2);
}

TEST_F(OperationFrameTest, AFailedOperationLeavesNoTraceAndCanBeSentAgain) {
  ::hesto::testing::LogCapture log;
  auto failed = harness_.call("client_save", R"({"operationId":"op-1","k":"a","fail":true})");
  auto lines = log.stop();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "VERSION_CONFLICT");
  EXPECT_EQ(applied(), 0);
  EXPECT_EQ(audit_rows(), 0);
  EXPECT_EQ(operation_rows(), 0);
  EXPECT_FALSE(in_transaction());
  EXPECT_EQ(lines, std::vector<std::string>{"INFO command client_save failed: VERSION_CONFLICT"});

  // After the user reloaded, the same id runs normally.
  auto again = harness_.call("client_save", R"({"operationId":"op-1","k":"a"})");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(applied(), 1);
  EXPECT_EQ(operation_rows(), 1);
}

TEST_F(OperationFrameTest, AnExceptionRollsBackAnswersInternalAndLogs) {
  ::hesto::testing::LogCapture log;
  auto crashed = harness_.call("client_save", R"({"operationId":"op-1","k":"a","throw":true,"media":["m1"]})");
  auto lines = log.stop();
  ASSERT_FALSE(crashed.ok());
  EXPECT_EQ(crashed.error(), internal_error());
  EXPECT_EQ(lines, (std::vector<std::string>{"ERROR panic inside client_save; rolling back",
                                             "WARN command client_save failed: INTERNAL"}));
  EXPECT_EQ(applied(), 0);
  EXPECT_EQ(audit_rows(), 0);
  EXPECT_EQ(operation_rows(), 0);
  EXPECT_FALSE(in_transaction());
  EXPECT_TRUE(g_removals.ids.empty());

  auto next = harness_.call("client_save", R"({"operationId":"op-2","k":"b"})");
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(applied(), 1);
}

TEST_F(OperationFrameTest, MediaFilesAreRemovedOnlyAfterACommit) {
  ASSERT_FALSE(harness_.call("client_save", R"({"k":"a","fail":true,"media":["m1"]})").ok());
  EXPECT_TRUE(g_removals.ids.empty());

  ASSERT_TRUE(harness_.call("client_save", R"({"k":"b","media":["m2","m3"]})").ok());
  EXPECT_EQ(g_removals.ids, (std::vector<std::string>{"m2", "m3"}));
  // Each file went after the commit: no transaction was open, and the row of
  // the change was already visible to another connection.
  EXPECT_TRUE(g_removals.before_commit.empty());
  EXPECT_EQ(g_removals.committed_rows, (std::vector<std::int64_t>{1, 1}));
  // A replay runs nothing, removals included.
  g_removals = {};
  ASSERT_TRUE(harness_.call("client_save", R"({"operationId":"x","k":"c","media":["m4"]})").ok());
  ASSERT_TRUE(harness_.call("client_save", R"({"operationId":"x","k":"c","media":["m4"]})").ok());
  EXPECT_EQ(g_removals.ids, std::vector<std::string>{"m4"});
  EXPECT_TRUE(g_removals.before_commit.empty());
}

TEST_F(OperationFrameTest, InputsAreReadBeforeTheBodyChecksTheSession) {
  // Unreadable: refused while the session is locked, and no body runs.
  auto unreadable = harness_.call("property_archive", R"({"operationId":"a1","id":"p1"})");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message, "بيانات الطلب غير صالحة: السبب");
  EXPECT_EQ(g_archive_runs, 0);
  // Readable: the body refuses the locked session.
  auto locked = harness_.call("property_archive", R"({"operationId":"a1","id":"p1","reason":"sold"})");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().code, "SESSION_LOCKED");
  EXPECT_EQ(operation_rows(), 0);

  harness_.unlock_session();
  auto archived = harness_.call("property_archive", R"({"operationId":"a1","id":"p1","reason":"sold"})");
  ASSERT_TRUE(archived.ok());
  EXPECT_EQ(write_reply_text(*archived), R"({"id":"p1","reason":"sold"})");
  // A replay is answered before any session check, even once locked again.
  harness_.service().with_backend([](Backend& b) { lock_session(b.session); });
  auto replay = harness_.call("property_archive", R"({"operationId":"a1","id":"p1","reason":"sold"})");
  ASSERT_TRUE(replay.ok());
  EXPECT_EQ(g_archive_runs, 2);

  ASSERT_TRUE(harness_.call("property_remove_archived", R"({"id":"p9","expectedVersion":3})").ok());
  EXPECT_EQ(g_removals.ids, std::vector<std::string>{"p9-photo"});
}

TEST_F(OperationFrameTest, AnOpenTransactionLeftBehindIsRolledBackFirst) {
  harness_.execute("BEGIN; INSERT INTO meta (key, value) VALUES ('stray', '1')");
  ASSERT_TRUE(harness_.call("client_save", R"({"k":"a"})").ok());
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM meta WHERE key = 'stray'"), 0);
  EXPECT_EQ(applied(), 1);
}

TEST_F(OperationFrameTest, ABusyDatabaseIsRefusedWithItsMessage) {
  // Another connection holds the write lock; BEGIN IMMEDIATE gives up after
  // the busy timeout.
  auto other = open_store(harness_.data_dir() / "hesto.sqlite");
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->execute_batch("PRAGMA busy_timeout = 0; BEGIN IMMEDIATE").ok());
  harness_.service().with_backend([](Backend& b) { (void)b.store.execute_batch("PRAGMA busy_timeout = 0"); });
  auto refused = harness_.call("client_save", R"({"operationId":"op-1","k":"a"})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "STORAGE_ERROR");
  EXPECT_EQ(refused.error().message, kStorageBusyMessage);
  ASSERT_TRUE(other->execute_batch("ROLLBACK").ok());
  EXPECT_TRUE(harness_.call("client_save", R"({"operationId":"op-1","k":"a"})").ok());
}

TEST_F(OperationFrameTest, PruningRemovesRowsOlderThanThirtyDays) {
  using std::chrono::hours;
  ASSERT_TRUE(harness_.call("client_save", R"({"operationId":"old","k":"a"})").ok());
  harness_.clock().advance(hours(24 * 2));
  ASSERT_TRUE(harness_.call("client_save", R"({"operationId":"young","k":"b"})").ok());
  harness_.clock().advance(hours(24 * 29) + hours(1));  // old: 31 days, young: 29 days

  auto removed = harness_.service().with_backend([](Backend& b) { return prune_operation_results(b); });
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 1);
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM operations WHERE id = 'young'"), 1);
  // The pruned id runs afresh (here its body meets its own earlier row).
  auto rerun = harness_.call("client_save", R"({"operationId":"old","k":"a"})");
  ASSERT_FALSE(rerun.ok());
  EXPECT_EQ(rerun.error().code, "STORAGE_ERROR");
  EXPECT_TRUE(harness_.call("client_save", R"({"operationId":"young","k":"b"})").ok());
}

TEST_F(OperationFrameTest, AStoredAnswerThatIsNotJsonIsAValidationError) {
  ASSERT_TRUE(harness_.call("client_save", R"({"operationId":"op-1","k":"a"})").ok());
  harness_.execute(R"(UPDATE operations SET result = '{"a":' WHERE id = 'op-1')");
  auto replay = harness_.call("client_save", R"({"operationId":"op-1","k":"a"})");
  ASSERT_FALSE(replay.ok());
  EXPECT_EQ(replay.error().code, "VALIDATION_ERROR");
  EXPECT_EQ(replay.error().message, "بيانات الطلب غير صالحة (eof).");
}

}  // namespace
}  // namespace hesto
