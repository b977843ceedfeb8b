// Cost of one small mutation through the whole command path (mutex, frame,
// BEGIN IMMEDIATE, body, audit row, operations row, COMMIT with the store's
// full sync) and of one replay of a finished operation id.
//
// The database lives in the system's temporary folder (set TMPDIR to measure
// another disk). The mutation is a stand-in body of the size of a typical
// one: one row written, one audit row.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "service/audit_log.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "store/request_field.h"
#include "store/storage_error.h"
#include "store/store_open.h"

namespace hesto {
namespace {

Result<ReplyValue> small_mutation(Backend& backend, const JsonValue& payload, AfterCommit&) {
  HESTO_TRY_ASSIGN(std::string key, payload_string_field(payload, "k"));
  HESTO_STORE_TRY_ASSIGN(Statement insert,
                         backend.store.prepare_cached("INSERT INTO meta (key, value) VALUES (?1, ?2)"));
  HESTO_STORE_TRY(insert.bind_text(1, "bench:" + key));
  HESTO_STORE_TRY(insert.bind_text(2, "value"));
  HESTO_STORE_TRY(insert.execute());
  HESTO_TRY(write_audit(backend, "client.bench", "client", key, ReplyValue::object()));
  return ReplyValue{{"key", key}, {"version", 1}};
}

const Route kMutations[] = {{.name = "client_save", .mutating = true, .steps = payload_steps<small_mutation>}};
const DispatchTable kTable = join_route_lists({kMutations}, nullptr);

// A service over a fresh database in its own folder, removed at the end.
class BenchService {
 public:
  BenchService() {
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() / ("hesto-bench-" + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    auto store = open_store(folder_ / "hesto.sqlite");
    if (!store.ok()) throw std::runtime_error("cannot open the bench store");
    service_ = std::make_unique<CommandService>(
        std::make_unique<Backend>(std::move(store).value(), folder_, shared_real_clock()), kTable);
  }
  ~BenchService() {
    service_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  CommandService& service() { return *service_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<CommandService> service_;
};

JsonValue request(int i) {
  const std::string id = "op-" + std::to_string(i);
  return JsonValue{{"operationId", id}, {"k", id}, {"note", "عقار في الحي الشرقي"}};
}

void BM_SmallMutation(benchmark::State& state) {
  BenchService bench;
  int i = 0;
  for (auto _ : state) {
    auto answer = bench.service().handle_command("client_save", request(i++));
    if (!answer.ok()) state.SkipWithError("mutation failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_SmallMutation)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_Replay(benchmark::State& state) {
  BenchService bench;
  for (int i = 0; i < 1000; ++i) {
    if (!bench.service().handle_command("client_save", request(i)).ok()) state.SkipWithError("setup failed");
  }
  int i = 0;
  for (auto _ : state) {
    auto answer = bench.service().handle_command("client_save", request(i++ % 1000));
    if (!answer.ok()) state.SkipWithError("replay failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_Replay)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hesto
