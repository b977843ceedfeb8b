// Load test of the command service: 16 threads send a mix of operations
// (property saves and archives, clients, deal closings, media uploads, list
// reads, and backups written the while) for a bounded time, some requests
// sent twice under the same operationId as the page does after a transport
// failure. At the end it checks:
//   - exactly once: every operationId answered is in the operation log once,
//     the log holds no other id, and a request sent again got the very same
//     answer and wrote nothing more;
//   - no write lost: every property, client, deal and media file that was
//     answered as saved is in the database, and nothing else is;
//   - PRAGMA integrity_check answers "ok", and every backup written reads
//     back as a sound archive.
// Exit code 0 when every check holds, 1 otherwise.
//
//   build/bin/load_test [SECONDS]   (default 20)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "backup/restore_prepare.h"
#include "json/json_reader.h"
#include "media/media_startup.h"
#include "json/json_writer.h"
#include "service/backend.h"
#include "testing/backend_harness.h"

namespace {

using namespace hesto;
using Steady = std::chrono::steady_clock;

// Thread 0 does nothing but write backups, so the other 15 send the mixed operations, and backups
// are taken while those go on.
constexpr int kThreads = 16;
// upload_media cuts this text at character 200 and calls substr(200), which throws if the text is
// shorter than that. A replacement has to be longer, and both pieces have to decode on their own.
constexpr std::string_view kPhoto =
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAGAAgDASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAf/xAAXEAEAAwAAAAAAAAAAAAAAAAAAAxVh/8QAFQEBAQAAAAAAAAAAAAAAAAAABQf/xAAZEQACAwEAAAAAAAAAAAAAAAAABQEWUwL/2gAMAwEAAhEDEQA/AIndy6AsNZVYcidhZ7Sf/9k=";

// Shared by every worker. While the threads run, each access goes through the mutex; main reads
// the fields without it only after the joins. The id sets hold what the service answered as done,
// and main compares them with the tables, so a worker inserts an id only after a successful
// answer.
struct Tally {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> sent, answered, refused;  // by operation
  std::map<std::string, std::uint64_t> refusal_codes;            // "op CODE"
  std::vector<double> latencies_ms;
  std::set<std::string> operation_ids;                          // answered with success
  std::set<std::string> properties, archived, clients, deals, media, backups;
  std::uint64_t replays = 0, replay_mismatches = 0;
  std::vector<std::string> faults;

  // Takes the mutex itself, so a caller must not already hold it: std::mutex cannot be locked
  // twice by one thread.
  void fault(std::string text) {
    std::lock_guard lock(mutex);
    // Only the first 20 faults are kept, which is enough for the verdict, as that asks only
    // whether the list is empty.
    if (faults.size() < 20) faults.push_back(std::move(text));
  }
};

// One worker belongs to one thread and keeps its own id counter and list of properties, so neither
// needs a lock. Since a property is archived or sold only by the thread that saved it, no two
// threads compete over one version. The harness and tally are references and must outlive the
// thread.
class Worker {
 public:
  Worker(testing::BackendHarness& harness, Tally& tally, int index, const std::filesystem::path& backups)
      : harness_(harness), tally_(tally), index_(index), backups_(backups) {}

  void run(Steady::time_point until) {
    // The deadline is looked at only between operations: one begun just before it still runs to
    // its end and is counted.
    for (std::uint64_t n = 0; Steady::now() < until; ++n) {
      if (index_ == 0) {
        backup(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        continue;
      }
      // Adding the index makes neighbouring threads start at different steps, so they do not all
      // send the same operation at once. Thread 3 begins with step 3, a client save, while thread
      // 4 begins with a deal closing. Of ten steps, three save a property, since archiving and
      // closing deals use up listed ones.
      switch ((n + index_) % 10) {
        case 0: case 1: case 2: save_property(n); break;
        case 3: save_client(n); break;
        case 4: close_deal(); break;
        case 5: upload_media(n); break;
        case 6: archive_property(n); break;
        // Answered or refused, a read is counted in the tally by call().
        case 7: (void)call("properties_list", JsonValue::object()); break;
        case 8: (void)call("clients_list", JsonValue::object()); break;
        default: (void)call("deals_list", JsonValue::object()); break;
      }
    }
  }

 private:
  // The thread index keeps ids apart between threads and the counter within one. Clients and
  // operations draw from the same counter: thread 3 starts with client load-3-1, saved under
  // operation load-3-2.
  std::string next_id() { return fmt::format("load-{}-{}", index_, ++ids_); }

  Result<ReplyValue> call(const std::string& op, const JsonValue& payload) {
    const auto started = Steady::now();
    Result<ReplyValue> answer = harness_.service().handle_command(op, payload);
    // Taken before the tally is locked, so waiting for other threads' bookkeeping does not count
    // as latency.
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - started).count();
    std::lock_guard lock(tally_.mutex);
    ++tally_.sent[op];
    tally_.latencies_ms.push_back(ms);
    if (answer.ok()) {
      ++tally_.answered[op];
    } else {
      ++tally_.refused[op];
      ++tally_.refusal_codes[op + " " + answer.error().code];
    }
    return answer;
  }

  // A mutating call with a fresh operationId; one in four is sent again with
  // the same id and must get the same answer.
  Result<ReplyValue> mutate(const std::string& op, JsonValue payload, std::uint64_t n) {
    const std::string id = next_id();
    payload["operationId"] = id;
    Result<ReplyValue> answer = call(op, payload);
    // A refused id is not recorded, so the log check fails if a refused request left a row in
    // operations.
    if (!answer.ok()) return answer;
    {
      // The inner block releases the mutex before the second send, because call() locks it again.
      std::lock_guard lock(tally_.mutex);
      tally_.operation_ids.insert(id);
    }
    if (n % 4 == 0) {
      Result<ReplyValue> again = call(op, payload);
      std::lock_guard lock(tally_.mutex);
      ++tally_.replays;
      // The two replies are compared as serialized text. A refusal of the second send counts as a
      // mismatch too.
      if (!again.ok() || write_reply_text(*again) != write_reply_text(*answer)) ++tally_.replay_mismatches;
    }
    return answer;
  }

  void save_property(std::uint64_t n) {
    // Doubled braces are fmt's escape for literal ones. The numbers vary the rows: for thread 3
    // and n = 450 the area is 100 + 50 = 150 and the price 100000000 + 3000000 + 450 = 103000450.
    JsonValue payload = parse_json(fmt::format(
        R"({{"input":{{"specifications":{{"propertyType":"house","district":"المنصور","areaSqm":"{}"}},)"
        R"("offer":{{"transactionType":"sale","askingPrice":"{}"}}}}}})",
        100 + n % 400, 100000000 + index_ * 1000000 + n)).value();
    auto saved = mutate("property_save", std::move(payload), n);
    if (!saved.ok()) return;
    const std::string id = (*saved)["id"].get<std::string>();
    std::lock_guard lock(tally_.mutex);
    tally_.properties.insert(id);
    // The version is kept because archiving and closing send it back as expectedVersion.
    listed_.emplace_back(id, (*saved)["version"].get<std::int64_t>());
  }

  void archive_property(std::uint64_t n) {
    // With fewer than three listed it saves one instead, so an archive leaves at least two for
    // close_deal, which takes from the other end of the list.
    if (listed_.size() < 3) return save_property(n);
    // A copy, not a reference, as pop_back destroys the element. It is removed before the send, so
    // a refused property is not tried again.
    const auto [id, version] = listed_.back();
    listed_.pop_back();
    JsonValue payload = parse_json(fmt::format(R"({{"id":"{}","reason":"سحب العرض","expectedVersion":{}}})", id,
                                               version)).value();
    if (mutate("property_archive", std::move(payload), n).ok()) {
      std::lock_guard lock(tally_.mutex);
      tally_.archived.insert(id);
    }
  }

  void save_client(std::uint64_t n) {
    const std::string id = next_id();
    JsonValue payload = parse_json(fmt::format(
        R"({{"client":{{"id":"{}","name":"علي {}","phone":"0770 555 8899","type":"sale","propertyType":"house",)"
        R"("period":"monthly","min":"","max":"250000","maxArea":"","criteria":{{"district":"المنصور"}},"active":true}}}})",
        id, n)).value();
    if (mutate("client_save", std::move(payload), n).ok()) {
      std::lock_guard lock(tally_.mutex);
      tally_.clients.insert(id);
    }
  }

  void close_deal() {
    // With nothing to sell it saves a property; passing 0 makes mutate send that save twice once
    // it is answered, as 0 % 4 is 0.
    if (listed_.empty()) return save_property(0);
    const auto [id, version] = listed_.front();
    listed_.erase(listed_.begin());
    JsonValue payload = parse_json(fmt::format(
        R"({{"input":{{"propertyId":"{}","expectedVersion":{},"type":"sale","amount":"150000000",)"
        R"("period":"monthly","buyer":"علي","phone":"07701234567"}}}})", id, version)).value();
    // ids_ is passed as n and is read before mutate draws a new id, so a closing is repeated when
    // the counter so far is a multiple of four.
    auto closed = mutate("deal_close_public", std::move(payload), ids_);
    if (!closed.ok()) return;
    std::lock_guard lock(tally_.mutex);
    tally_.deals.insert((*closed)["id"].get<std::string>());
  }

  void upload_media(std::uint64_t n) {
    // The media steps go through call() without an operationId, so they are never replayed, and
    // the log check expects no row from them.
    auto begun = call("media_begin", parse_json(R"({"name":"عقد.jpg","mime":"image/jpeg","role":"document"})").value());
    if (!begun.ok()) return;
    const std::string id = (*begun)["id"].get<std::string>();
    // A JPEG of 8 x 6 pixels, sent in two chunks (cut on a Base64 quad).
    const std::string_view photo = kPhoto;
    const std::string_view chunks[] = {photo.substr(0, 200), photo.substr(200)};
    std::uint64_t offset = 0;
    for (std::string_view data : chunks) {
      auto written = call("media_chunk", parse_json(fmt::format(R"({{"id":"{}","offset":{},"data":"{}"}})", id,
                                                                offset, data)).value());
      if (!written.ok()) return;
      offset = (*written)["written"].get<std::uint64_t>();
    }
    if (call("media_finish", parse_json(fmt::format(R"({{"id":"{}"}})", id)).value()).ok()) {
      std::lock_guard lock(tally_.mutex);
      tally_.media.insert(id);
    }
  }

  void backup(std::uint64_t n) {
    // Each backup uses up its grant; the other grants stay.
    harness_.service().with_backend([](Backend& backend) { backend.session.open_scopes.emplace("backup"); });
    const std::filesystem::path file = backups_ / fmt::format("load-{}.hestobak", n);
    JsonValue payload = JsonValue::object();
    payload["path"] = file.string();
    if (call("backup_create", payload).ok()) {
      std::lock_guard lock(tally_.mutex);
      tally_.backups.insert(file.string());
    }
  }

  testing::BackendHarness& harness_;
  Tally& tally_;
  int index_;
  std::filesystem::path backups_;
  std::uint64_t ids_ = 0;
  std::vector<std::pair<std::string, std::int64_t>> listed_;  // this thread's listed properties
};

// Gathers the first column of a query as a set, which hides repeated values; main counts the rows
// separately where repeats matter. A failed prepare or step ends the read with what was gathered
// until then.
std::set<std::string> column(testing::BackendHarness& harness, const std::string& sql) {
  std::set<std::string> values;
  harness.service().with_backend([&](Backend& backend) {
    auto statement = backend.store.prepare(sql);
    if (!statement.ok()) return;
    for (;;) {
      auto row = statement->step();
      if (!row.ok() || !*row) break;
      auto value = statement->column_text(0);
      if (value.ok()) values.insert(*value);
    }
  });
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  testing::BackendHarness harness;
  harness.unlock_session();
  harness.service().with_backend([](Backend& backend) {
    if (!open_media_store(backend).ok()) std::abort();  // as the program's start-up does
    backend.session.finance_grant_until = backend.clock->wall_now() + std::chrono::hours{24};
  });
  // Backups go outside the data folder, as the program requires.
  const std::filesystem::path backups = harness.data_dir().parent_path() /
                                        (harness.data_dir().filename().string() + "-backups");
  std::filesystem::create_directories(backups);

  Tally tally;
  const auto started = Steady::now();
  const auto until = started + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { Worker(harness, tally, i, backups).run(until); });
  }
  for (auto& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Steady::now() - started).count();

  // Exactly once.
  const std::set<std::string> logged = column(harness, "SELECT id FROM operations");
  const std::int64_t log_rows = harness.query_int("SELECT COUNT(*) FROM operations");
  // The sets show a missing or foreign id, the row count a repeated one: 5 rows over 4 distinct
  // ids is a fault even when those 4 are the answered ids.
  if (logged != tally.operation_ids || log_rows != static_cast<std::int64_t>(tally.operation_ids.size()))
    tally.fault(fmt::format("operation log: {} rows, {} distinct, {} ids answered", log_rows, logged.size(),
                            tally.operation_ids.size()));
  if (tally.replay_mismatches > 0) tally.fault(fmt::format("{} replays answered differently", tally.replay_mismatches));
  // No write lost, nothing extra.
  auto expect_same = [&](const char* what, const std::set<std::string>& stored, const std::set<std::string>& answered) {
    if (stored != answered) tally.fault(fmt::format("{}: {} stored, {} answered as saved", what, stored.size(), answered.size()));
  };
  expect_same("properties", column(harness, "SELECT id FROM properties"), tally.properties);
  // Only the workers' own archivings may leave this kind: a closed deal that set it would show
  // here as a difference.
  expect_same("archived", column(harness, "SELECT id FROM properties WHERE json_extract(state, '$.kind') = 'archived'"), tally.archived);
  expect_same("clients", column(harness, "SELECT id FROM clients"), tally.clients);
  expect_same("deals", column(harness, "SELECT id FROM deals"), tally.deals);
  expect_same("media", column(harness, "SELECT id FROM media WHERE role = 'document'"), tally.media);
  const std::string integrity = harness.query_text("PRAGMA integrity_check");
  if (integrity != "ok") tally.fault("integrity_check: " + integrity);
  std::uint64_t sound_backups = 0;
  for (const std::string& file : tally.backups) {
    const std::filesystem::path check = harness.data_dir() / "restore-check";
    std::filesystem::create_directories(check);
    auto prepared = prepare_restore(check, file);
    if (prepared.ok()) {
      ++sound_backups;
      discard_prepared_restore(*prepared);
    } else {
      tally.fault(fmt::format("backup {} does not verify: {}", file, prepared.error().code));
    }
  }

  std::sort(tally.latencies_ms.begin(), tally.latencies_ms.end());
  auto percentile = [&](double p) {
    // Relies on the sort above. p = 0.5 over 10 samples gives 4.5, cut to index 4, and p = 1 gives
    // the last. The empty case is answered first because size() - 1 would wrap around.
    return tally.latencies_ms.empty() ? 0.0 : tally.latencies_ms[static_cast<std::size_t>(p * (tally.latencies_ms.size() - 1))];
  };
  std::uint64_t total = 0;
  std::printf("load test: %d threads, %.1f s\n", kThreads, elapsed);
  std::printf("%-22s %10s %10s %10s\n", "operation", "sent", "answered", "refused");
  for (const auto& [op, sent] : tally.sent) {
    total += sent;
    std::printf("%-22s %10llu %10llu %10llu\n", op.c_str(), static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(tally.answered[op]), static_cast<unsigned long long>(tally.refused[op]));
  }
  // Refusals are printed but add no fault, so they do not by themselves change the exit code.
  for (const auto& [what, count] : tally.refusal_codes)
    std::printf("  refused: %s x%llu\n", what.c_str(), static_cast<unsigned long long>(count));
  std::printf("requests: %llu (%.0f/s), latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              static_cast<unsigned long long>(total), total / elapsed, percentile(0.5), percentile(0.99), percentile(1.0));
  std::printf("operation ids: %zu applied once each, %llu replays answered the same\n", tally.operation_ids.size(),
              static_cast<unsigned long long>(tally.replays - tally.replay_mismatches));
  std::printf("stored: %zu properties (%zu archived), %zu clients, %zu deals, %zu media; %llu of %zu backups verify\n",
              tally.properties.size(), tally.archived.size(), tally.clients.size(), tally.deals.size(),
              tally.media.size(), static_cast<unsigned long long>(sound_backups), tally.backups.size());
  std::printf("integrity_check: %s\n", integrity.c_str());
  for (const std::string& fault : tally.faults) std::printf("FAULT: %s\n", fault.c_str());
  std::printf(tally.faults.empty() ? "load test: ok\n" : "load test: FAILED\n");
  std::filesystem::remove_all(backups);
  return tally.faults.empty() ? 0 : 1;
}
