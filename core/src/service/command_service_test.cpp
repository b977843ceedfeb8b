/*
 * Tests the service's own work around an operation: exact names, guards, refusal after a failed
 * restore, exceptions, long operations, the database-check marker and log levels. A small dispatch
 * table pairs operation names with stub handlers that succeed, fail or throw, so each call takes a
 * chosen path through handle_command. The fixture serves that table, and tests compare the answers
 * with the captured log lines and with what is left in the database or data folder.
 */
#include "service/command_service.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/backend.h"
#include "service/operation_frame.h"
#include "store/storage_error.h"
#include "testing/backend_harness.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

using testing::BackendHarness;

Result<ReplyValue> answer_ok(Backend&, const JsonValue&) { return ReplyValue{{"ok", true}}; }

// Leaves a transaction open with one row in it and then throws. The route is not mutating, so the
// clean-up falls to the catch block of handle_command, which calls reset_connection.
Result<ReplyValue> begin_then_throw(Backend& backend, const JsonValue&) {
  (void)backend.store.execute_batch("BEGIN; INSERT INTO meta (key, value) VALUES ('half', 'done')");
  throw std::logic_error("handler crashed");
}

// Shares the STORAGE_ERROR code with fail_storage and differs in the message, which is what
// run_backend_command looks at before asking for a database check.
Result<ReplyValue> fail_damaged(Backend&, const JsonValue&) {
  return core_error("STORAGE_ERROR", kStorageDamagedMessage);
}

Result<ReplyValue> fail_storage(Backend&, const JsonValue&) {
  return core_error("STORAGE_ERROR", kStorageFailedMessage);
}

Result<ReplyValue> save_ok(Backend&, const JsonValue&, AfterCommit&) { return ReplyValue::object(); }

// What a thread keeps for itself, as the C library's cache of freed blocks
// and the stack the thread reached are kept: it goes only when the thread
// ends.
std::atomic<int> g_thread_ends{0};
std::atomic<std::thread::id> g_long_thread;
// The destructor runs when the owning thread ends, so the counter shows how many threads that ran
// the long operation are gone.
struct KeptByThread {
  ~KeptByThread() { ++g_thread_ends; }
};

Result<ReplyValue> long_keeps_thread_state(BackendAccess&, const JsonValue&) {
  // Built once per thread, on its first pass here. Two rounds on one thread would share a single
  // object, and the counter would fall behind the rounds.
  thread_local KeptByThread kept;
  (void)&kept;
  g_long_thread = std::this_thread::get_id();
  return ReplyValue{{"ok", true}};
}

// The exception starts on the worker thread, where leaving the thread function would terminate the
// process. run_on_own_thread stores it and throws it again on the caller's thread after the join.
Result<ReplyValue> long_throws(BackendAccess& access, const JsonValue&) {
  access.with_backend([](Backend&) { throw std::logic_error("long operation crashed"); });
  return ReplyValue::object();
}

const Route kMutations[] = {{.name = "client_save", .mutating = true, .steps = payload_steps<save_ok>}};
// Rows with `long_run` take the worker-thread branch of handle_command; the others go through the
// dispatcher with the backend mutex held throughout.
const Route kRoutes[] = {
    {.name = "clients_list", .guard = kNoGuard, .steps = payload_steps<answer_ok>},
    {.name = "office_get", .guard = kSessionGuard, .steps = payload_steps<answer_ok>},
    {.name = "backup_inspect", .guard = RouteGuard{true, kScopeBackup}, .steps = payload_steps<answer_ok>},
    {.name = "dev_seed_demo", .guard = kSessionGuard, .steps = payload_steps<answer_ok>, .developer_only = true},
    {.name = "deals_list", .guard = kNoGuard, .steps = payload_steps<begin_then_throw>},
    {.name = "deal_get", .guard = kNoGuard, .steps = payload_steps<fail_damaged>},
    {.name = "finance_page", .guard = kNoGuard, .steps = payload_steps<fail_storage>},
    {.name = "diagnostics_export", .long_run = long_keeps_thread_state},
    {.name = "backup_create", .long_run = long_throws},
};
// The service keeps a pointer to its table, so the table has static lifetime and outlives each
// harness.
const DispatchTable kTable = join_route_lists({kMutations, kRoutes}, nullptr);

class CommandServiceTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so flags, grants and rows set by one test do
  // not reach the next.
  BackendHarness harness_{kTable};
};

TEST_F(CommandServiceTest, NamesAreMatchedExactly) {
  const char* unknown[] = {"CLIENTS_LIST", "clients_list ", " clients_list", "Clients_list", "", "nonsense",
                           // A mutating name without a body in the table.
                           "property_save", "client_Save", "deal_close_public",
                           // Developer rows without developer mode.
                           "dev_seed_demo"};
  // Unlocked first, so that the refusal of dev_seed_demo, which has a session guard, cannot come
  // from a locked session.
  harness_.unlock_session();
  for (const char* name : unknown) {
    ::hesto::testing::LogCapture log;
    auto answer = harness_.call(name, R"({"operationId":"x"})");
    auto lines = log.stop();
    ASSERT_FALSE(answer.ok()) << name;
    EXPECT_EQ(answer.error(), unknown_command_error()) << name;
    EXPECT_EQ(answer.error().message, "أمر غير معروف لهذا الإصدار من البرنامج.");
    EXPECT_EQ(lines, std::vector<std::string>{"WARN command " + std::string(name) + " failed: UNKNOWN_COMMAND"});
  }
  // The calls carried the operation id "x", yet none was recorded: an unknown name is refused
  // before an operation row is kept.
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM operations"), 0);
  EXPECT_TRUE(harness_.call("clients_list").ok());
  EXPECT_TRUE(harness_.call("client_save").ok());
}

TEST_F(CommandServiceTest, DeveloperRowsExistOnlyInDeveloperMode) {
  harness_.unlock_session();
  harness_.service().with_backend([](Backend& b) { b.developer_mode = true; });
  EXPECT_TRUE(harness_.call("dev_seed_demo").ok());
}

// Walks one guard at a time: no session gives SESSION_LOCKED, a session without the grant gives
// FORBIDDEN, and a session with the grant reaches the handler.
TEST_F(CommandServiceTest, GuardsAreCheckedBeforeTheHandler) {
  auto locked = harness_.call("office_get");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().code, "SESSION_LOCKED");

  harness_.unlock_session();
  EXPECT_TRUE(harness_.call("office_get").ok());
  auto no_grant = harness_.call("backup_inspect");
  ASSERT_FALSE(no_grant.ok());
  EXPECT_EQ(no_grant.error().code, "FORBIDDEN");

  harness_.unlock_session({"backup"});
  EXPECT_TRUE(harness_.call("backup_inspect").ok());
  // The grant is checked, not used up.
  EXPECT_TRUE(harness_.call("backup_inspect").ok());
}

TEST_F(CommandServiceTest, EverythingIsRefusedAfterARestoreThatFailed) {
  // Sets the flag alone and leaves the connection working, so the refusals below come from the
  // flag and not from a failing store.
  harness_.service().with_backend([](Backend& b) { b.restore_failed = true; });
  // The last two names have no row in this table and still get the restore error, which therefore
  // comes before the name lookup.
  for (const char* name : {"clients_list", "client_save", "session_login", "nonsense"}) {
    auto answer = harness_.call(name);
    ASSERT_FALSE(answer.ok()) << name;
    EXPECT_EQ(answer.error(), restore_failed_error()) << name;
  }
}

TEST_F(CommandServiceTest, AnExceptionInAHandlerAnswersInternalAndTheNextOperationWorks) {
  ::hesto::testing::LogCapture log;
  auto crashed = harness_.call("deals_list");
  auto lines = log.stop();
  ASSERT_FALSE(crashed.ok());
  EXPECT_EQ(crashed.error(), internal_error());
  // Exactly one line: the panic path returns before log_failure, so no "failed: INTERNAL" line
  // follows.
  EXPECT_EQ(lines, std::vector<std::string>{"ERROR command deals_list panicked"});
  // What the handler had begun is rolled back.
  EXPECT_FALSE(harness_.service().with_backend([](Backend& b) { return b.store.in_transaction(); }));
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM meta WHERE key = 'half'"), 0);
  EXPECT_TRUE(harness_.call("clients_list").ok());
  EXPECT_TRUE(harness_.call("client_save").ok());
}

TEST_F(CommandServiceTest, ALongOperationLeavesNothingWithTheCallersThread) {
  // Hosts call from a pool of threads taken in turn: whatever a long
  // operation left with the caller's thread would stay with each of them.
  g_thread_ends = 0;
  // The count must equal the round as soon as the call returns: 1, 2, then 3. A thread that was
  // kept for reuse, or not joined, would leave it lower.
  for (int round = 1; round <= 3; ++round) {
    auto answer = harness_.call("diagnostics_export");
    ASSERT_TRUE(answer.ok()) << round;
    EXPECT_NE(g_long_thread.load(), std::this_thread::get_id()) << round;
    EXPECT_EQ(g_thread_ends.load(), round) << "the thread that ran it has ended, round " << round;
  }
}

TEST_F(CommandServiceTest, ALongOperationThatThrowsAnswersInternalAndTheNextWorks) {
  ::hesto::testing::LogCapture log;
  auto crashed = harness_.call("backup_create");
  auto lines = log.stop();
  ASSERT_FALSE(crashed.ok());
  EXPECT_EQ(crashed.error(), internal_error());
  EXPECT_EQ(lines, std::vector<std::string>{"ERROR command backup_create panicked"});
  // This call takes the backend mutex to test the restore flag, so it would hang if the crashed
  // operation had left the mutex locked.
  EXPECT_TRUE(harness_.call("diagnostics_export").ok());
  EXPECT_TRUE(harness_.call("clients_list").ok());
}

TEST_F(CommandServiceTest, ADamagedDatabaseAsksForACheckAtTheNextStart) {
  const auto marker = harness_.data_dir() / "check-database";
  // The ordinary storage failure goes first, because a marker once written stays in the folder and
  // would hide a wrong write by this call.
  auto other = harness_.call("finance_page");
  ASSERT_FALSE(other.ok());
  EXPECT_FALSE(std::filesystem::exists(marker));

  auto damaged = harness_.call("deal_get");
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().message, kStorageDamagedMessage);
  ASSERT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(::hesto::testing::read_file_bytes(marker.string()), "a damaged page was met\n");
  // 22 characters and the newline make 23 bytes, so a newline changed to two characters on writing
  // would show here.
  EXPECT_EQ(std::filesystem::file_size(marker), 23u);
}

TEST_F(CommandServiceTest, AMarkerThatCannotBeWrittenIsOnlyLogged) {
  ::hesto::testing::LogCapture log;
  // The folder does not exist, so the write fails. The function returns nothing, which leaves the
  // log line as the one trace of the failure.
  request_database_check(harness_.data_dir() / "missing-folder");
  auto lines = log.stop();
  EXPECT_EQ(lines, std::vector<std::string>{"WARN could not ask for a database check at the next start: NotFound"});
}

TEST(FailureLogLevel, RefusalsTheUserCanActOnAreInfo) {
  // Codes are compared byte for byte, so "forbidden" in small letters is not among the refusals
  // and falls to WARN like an unlisted code.
  const struct {
    const char* code;
    LogLevel level;
  } cases[] = {
      {"FORBIDDEN", LogLevel::INFO},       {"DUPLICATE", LogLevel::INFO},
      {"SESSION_LOCKED", LogLevel::INFO},  {"VALIDATION_ERROR", LogLevel::INFO},
      {"VERSION_CONFLICT", LogLevel::INFO}, {"STORAGE_ERROR", LogLevel::WARN},
      {"UNKNOWN_COMMAND", LogLevel::WARN}, {"IDEMPOTENCY_CONFLICT", LogLevel::WARN},
      {"INTERNAL", LogLevel::WARN},        {"BACKUP_CORRUPT", LogLevel::WARN},
      {"forbidden", LogLevel::WARN},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_log_level(c.code), c.level) << c.code;
}

TEST_F(CommandServiceTest, TooDeepAPayloadIsRefusedBeforeAnythingRuns) {
  nlohmann::json value = nlohmann::json::array();
  // Wraps the empty array 200 times, giving 201 levels. The clients_list handler would answer any
  // payload with success, so the refusal can only come from the depth check.
  for (int i = 0; i < 200; ++i) value = nlohmann::json::array({std::move(value)});
  auto answer = harness_.service().handle_command("clients_list", value);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code, "VALIDATION_ERROR");
  // The same nesting in the ordered type enters the other overload, which has its own depth check;
  // the key-ordered overload tests before it converts.
  JsonValue ordered = nlohmann::ordered_json::array();
  for (int i = 0; i < 200; ++i) ordered = nlohmann::ordered_json::array({std::move(ordered)});
  auto ordered_answer = harness_.service().handle_command("clients_list", ordered);
  ASSERT_FALSE(ordered_answer.ok());
  EXPECT_EQ(ordered_answer.error().code, "VALIDATION_ERROR");
}

}  // namespace
}  // namespace hesto
