// Many workers at once, and payloads no page should send: the service stays
// consistent and answers every request with a value or a coded error.
#include "service/command_service.h"

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/audit_log.h"
#include "service/backend.h"
#include "service/mutation_inputs.h"
#include "store/request_field.h"
#include "store/storage_error.h"
#include "testing/backend_harness.h"
#include "testing/random_json.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

using testing::BackendHarness;
using testing::random_value;

// One row per application of an operation id: a second application of the
// same id would fail on the primary key and show up as an error.
Result<ReplyValue> apply_once(Backend& backend, const JsonValue& payload, AfterCommit&) {
  HESTO_TRY_ASSIGN(std::string key, payload_string_field(payload, "k"));
  HESTO_TRY_ASSIGN(std::string variant, payload_string_field(payload, "v"));
  HESTO_STORE_TRY_ASSIGN(Statement insert,
                         backend.store.prepare_cached("INSERT INTO meta (key, value) VALUES (?1, ?2)"));
  HESTO_STORE_TRY(insert.bind_text(1, "applied:" + key));
  HESTO_STORE_TRY(insert.bind_text(2, variant));
  HESTO_STORE_TRY(insert.execute());
  HESTO_TRY(write_audit(backend, "client.test", "client", key, ReplyValue::object()));
  if (variant == "fail") return core_error("VERSION_CONFLICT", "تغيّرت البيانات.");
  if (variant == "throw") throw std::runtime_error("crash");
  return ReplyValue{{"key", key}, {"variant", variant}, {"rowid", backend.store.last_insert_rowid()}};
}

Result<ReplyValue> read_only(Backend&, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(std::string key, payload_string_field(payload, "k"));
  return ReplyValue{{"k", key}};
}

const Route kMutations[] = {{.name = "client_save", .mutating = true, .steps = payload_steps<apply_once>}};
const Route kRoutes[] = {{.name = "clients_list", .guard = kNoGuard, .steps = payload_steps<read_only>}};
const DispatchTable kTable = join_route_lists({kMutations, kRoutes}, nullptr);

TEST(CommandServiceStress, SixteenWorkersApplyEveryOperationExactlyOnce) {
  BackendHarness harness(kTable);
  constexpr int kWorkers = 16;
  constexpr int kRequests = 10000;
  constexpr int kIds = 1500;

  // What a recorded request (an "op-" id with variant "a" or "b") answered.
  struct Outcome {
    std::string id;
    std::string variant;
    Result<ReplyValue> answer;
  };
  std::mutex outcomes_mutex;
  std::vector<Outcome> outcomes;
  std::atomic<int> next{0}, unexpected{0};

  auto worker = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (int i = next++; i < kRequests; i = next++) {
      const int pick = static_cast<int>(random() % 100);
      const std::string id = "op-" + std::to_string(random() % kIds);
      const std::string n = std::to_string(i);
      if (pick < 80) {
        // Mostly variant "a"; sometimes the same id with another payload.
        const std::string variant = pick < 75 ? "a" : "b";
        auto answer = harness.service().handle_command(
            "client_save", JsonValue{{"operationId", id}, {"k", id}, {"v", variant}});
        std::lock_guard lock(outcomes_mutex);
        outcomes.push_back({id, variant, std::move(answer)});
        continue;
      }
      Result<ReplyValue> answer = ReplyValue();
      std::string want;  // the code the request must fail with, or "" for success
      if (pick < 85) {
        answer = harness.service().handle_command(
            "client_save", JsonValue{{"operationId", "fail-" + n}, {"k", "f" + n}, {"v", "fail"}});
        want = "VERSION_CONFLICT";
      } else if (pick < 88) {
        answer = harness.service().handle_command(
            "client_save", JsonValue{{"operationId", "throw-" + n}, {"k", "t" + n}, {"v", "throw"}});
        want = "INTERNAL";
      } else if (pick < 93) {
        answer = harness.service().handle_command("client_save", JsonValue{{"k", "plain-" + n}, {"v", "a"}});
      } else {
        answer = harness.service().handle_command("clients_list", JsonValue{{"k", id}});
      }
      const bool as_wanted = want.empty() ? answer.ok() : (!answer.ok() && answer.error().code == want);
      if (!as_wanted) ++unexpected;
    }
  };
  ::hesto::testing::LogCapture quiet;  // thousands of refusal lines
  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t) threads.emplace_back(worker, 1000u + t);
  for (auto& thread : threads) thread.join();
  (void)quiet.stop();
  EXPECT_EQ(unexpected.load(), 0);

  // Each id was applied once, with the variant that came first; every later
  // request with that variant got the same answer text, and every request
  // with the other variant got IDEMPOTENCY_CONFLICT.
  std::map<std::string, std::string> applied_variant, answer_text;
  for (const Outcome& o : outcomes) {
    if (o.answer.ok()) applied_variant.emplace(o.id, o.variant);
  }
  for (const Outcome& o : outcomes) {
    auto applied = applied_variant.find(o.id);
    ASSERT_NE(applied, applied_variant.end()) << o.id << " was never applied";
    if (o.variant == applied->second) {
      ASSERT_TRUE(o.answer.ok()) << o.id << " " << o.answer.error().code;
      auto [it, first] = answer_text.emplace(o.id, write_reply_text(*o.answer));
      EXPECT_EQ(it->second, write_reply_text(*o.answer)) << o.id;
    } else {
      ASSERT_FALSE(o.answer.ok()) << o.id;
      EXPECT_EQ(o.answer.error().code, "IDEMPOTENCY_CONFLICT") << o.id;
    }
  }
  const auto recorded_ids = static_cast<std::int64_t>(applied_variant.size());
  EXPECT_EQ(harness.query_int("SELECT COUNT(*) FROM operations"), recorded_ids);
  EXPECT_EQ(harness.query_int("SELECT COUNT(*) FROM meta WHERE key LIKE 'applied:op-%'"), recorded_ids);
  // Failed and crashed operations left nothing; plain ones are not recorded.
  EXPECT_EQ(harness.query_int("SELECT COUNT(*) FROM meta WHERE key LIKE 'applied:f%' OR key LIKE 'applied:t%'"), 0);
  EXPECT_EQ(harness.query_int("SELECT COUNT(*) FROM operations WHERE id NOT LIKE 'op-%'"), 0);
  EXPECT_EQ(harness.query_int("SELECT COUNT(*) FROM audit"),
            harness.query_int("SELECT COUNT(*) FROM meta WHERE key LIKE 'applied:%'"));
  EXPECT_EQ(harness.query_text("PRAGMA integrity_check"), "ok");
  EXPECT_FALSE(harness.service().with_backend([](Backend& b) { return b.store.in_transaction(); }));
}

// ---- Fuzzed payloads --------------------------------------------------------

bool is_coded(const CoreError& error) {
  if (error.code.empty() || error.message.empty()) return false;
  for (char c : error.code) {
    if (!(c == '_' || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

void fuzz_service(BackendHarness& harness, const std::vector<std::string>& names, unsigned seed) {
  std::mt19937 random(seed);
  for (int round = 0; round < 3000; ++round) {
    JsonValue payload = random_value(random, 0);
    const std::string& name = names[random() % names.size()];
    auto answer = harness.service().handle_command(name, payload);
    if (!answer.ok()) {
      EXPECT_TRUE(is_coded(answer.error())) << name << " " << answer.error().code;
    }
    if (name == "session_lock") harness.unlock_session({"office"});
  }
  // Payloads nested far too deep, both value types.
  JsonValue deep = nullptr;
  for (int i = 0; i < 100000; ++i) deep = JsonValue::array({std::move(deep)});
  nlohmann::json sorted_deep = nullptr;
  for (int i = 0; i < 100000; ++i) sorted_deep = nlohmann::json::array({std::move(sorted_deep)});
  for (const std::string& name : names) {
    auto refused = harness.service().handle_command(name, deep);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
    auto sorted_refused = harness.service().handle_command(name, sorted_deep);
    ASSERT_FALSE(sorted_refused.ok());
    EXPECT_EQ(sorted_refused.error().code, "VALIDATION_ERROR");
  }
}

TEST(CommandServiceFuzz, AnyPayloadGetsAValueOrACodedError) {
  ::hesto::testing::LogCapture quiet;
  {
    BackendHarness harness;  // the operations of this build
    harness.unlock_session({"office"});
    std::vector<std::string> names(std::begin(kMutatingOperations), std::end(kMutatingOperations));
    for (const char* name : {"session_lock", "audit_list", "bootstrap", "nonsense"}) names.emplace_back(name);
    fuzz_service(harness, names, 20261214);
  }
  {
    // The frame itself: request digests of payloads with texts that are not
    // UTF-8, huge texts and odd operation ids.
    BackendHarness harness(kTable);
    fuzz_service(harness, {"client_save", "clients_list"}, 99);
    EXPECT_FALSE(harness.service().with_backend([](Backend& b) { return b.store.in_transaction(); }));
  }
  (void)quiet.stop();
}


}  // namespace
}  // namespace hesto
