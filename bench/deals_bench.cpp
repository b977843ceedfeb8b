// The finance page and the deal list of an office with 20,000 deals (many
// with receipts, corrections and refunds), each beside its floor: a bare C
// loop over the system SQLite that reads every deal row's stored text with
// the finance page's own statement and touches every byte.
//
// Every figure is the median of 20 runs; ratios are operation median / floor
// median of the same run. Resident memory is read before and after 20
// repeated calls of each operation and must stay flat.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "bench_measure.h"
#include "deals/finance_page.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "deals/deal_record.h"
#include "store/store_open.h"

namespace hesto {
namespace {

using hesto::bench::resident_kib;

constexpr int kDeals = 20'000;
constexpr int kRuns = 20;

class Office {
 public:
  // The rows are written while this constructor still holds the connection; it then moves into the
  // Backend, which the service owns.
  Office() {
    folder_ = bench::scratch_folder("hesto-deals-bench");
    auto store = open_store(folder_ / "hesto.sqlite");
    if (!store.ok()) throw std::runtime_error("cannot open the bench store");
    fill(store.value());
    auto backend = std::make_unique<Backend>(std::move(store).value(), folder_, shared_real_clock());
    open_session(backend->session);
    // The grant ends a day ahead, far beyond the length of a run, so it does not lapse between
    // timed calls.
    backend->session.finance_grant_until = std::chrono::system_clock::now() + std::chrono::hours{24};
    service_ = std::make_unique<CommandService>(std::move(backend));
    sqlite3_open(( folder_ / "hesto.sqlite").c_str(), &floor_);
  }
  // The floor's connection and the service go before the folder does. Without the explicit reset,
  // service_ would outlive remove_all, as members are destroyed after this body.
  ~Office() {
    sqlite3_close(floor_);
    service_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  CommandService& service() { return *service_; }
  sqlite3* floor_db() { return floor_; }
  const std::string& some_deal_id() const { return some_deal_; }
  const std::string& some_deal_text() const { return some_text_; }

 private:
  // Writes all deals in one transaction, then checkpoints, which moves the write-ahead log into
  // the database file and empties it, so the timed reads do not start with a log full of seed
  // rows.
  void fill(Connection& c) {
    (void)c.execute_batch("BEGIN");
    auto insert = c.prepare("INSERT INTO deals (id, property_id, data, sort_key) VALUES (?1, ?2, ?3, ?4)");
    // The fixed seed gives the same ids in every run, and `i` in the last group keeps them unique.
    std::mt19937 random(11);
    const char* districts[] = {"المنصور", "زيونة", "الكرادة", "اليرموك", "الحارثية"};
    for (int i = 0; i < kDeals; ++i) {
      Deal d;
      // The version written here must stay 3, because change_one_deal() searches the stored text
      // for exactly that value.
      d.fee_rule = 2;
      if (i % 9 == 0) d.currency = "USD";
      d.version = 3;
      d.mortgage_years = std::nullopt;
      d.commission_pending = i % 17 == 0;
      d.commission_history = std::vector<CommissionHistory>{
          {"2025-01-02T10:00:00.000Z", "ضبط السعي", "0", "0.000", std::nullopt, 1, "2025-01-01", "100000000.000"}};
      d.commission_base = "100000000.000";
      d.id = fmt::format("{:08x}-2222-4000-8000-{:012x}", random(), i);
      d.property_id = fmt::format("{:08x}-3333-4000-8000-{:012x}", random(), i);
      d.title = fmt::format("{} · {} م²", districts[i % 5], 100 + i % 400);
      d.type = static_cast<TransactionType>(i % 4);
      d.amount = fmt::format("{}.000", 50'000'000 + i * 13);
      d.rate = "2";
      if (d.type == TransactionType::Rent) {
        d.monthly = "50000.000";
        d.months = 12;
      }
      // Days stop at 28, so each date exists in its month. Year and month are tied through i: i =
      // 5 gives 2025-06-06, and every deal with i % 12 == 5 starts in June 2025, the period
      // finance_payload() asks for.
      d.start = fmt::format("202{}-{:02d}-{:02d}", 3 + i % 3, 1 + i % 12, 1 + i % 28);
      d.date = d.start;
      d.fee = "2000000.000";
      d.buyer = fmt::format("زبون رقم {}", i);
      d.phone = fmt::format("0770{:07d}", i);
      // The same remainder picks the transaction type, so type value 0 has no receipts and type
      // value 3 has three.
      const int receipts = i % 4;
      for (int r = 0; r < receipts; ++r) {
        Receipt rc;
        rc.id = fmt::format("{:08x}-4444-4000-8000-{:012x}", i, r);
        rc.amount = "400000.000";
        rc.date = fmt::format("202{}-{:02d}-{:02d}", 3 + (i + r) % 3, 1 + (i + r) % 12, 1 + r);
        rc.recorded_at = fmt::format("2025-02-0{}T10:00:00.000Z", 1 + r);
        // Only a second receipt is corrected, and only when i is a multiple of 3. The first such
        // deal is i = 3, whose receipt drops from 400000 to 350000 and keeps the old amount in its
        // correction.
        if (r == 1 && i % 3 == 0) {
          rc.corrected_amount = "350000.000";
          rc.corrections = std::vector<Correction>{{"2025-02-05T10:00:00.000Z", "400000.000", "350000.000", "خطأ"}};
        }
        d.receipts.push_back(rc);
      }
      // A refund needs a receipt to stand on: i = 5 has one and gets a refund, while i = 20 has
      // none and is skipped.
      if (i % 5 == 0 && receipts > 0) {
        d.refunds = std::vector<Refund>{{fmt::format("{:08x}-5555-4000-8000-{:012x}", i, 0), "50000.000",
                                         "2025-03-01", "فرق", std::string("2025-03-01T10:00:00.000Z")}};
      }
      d.returned = i % 11 == 0;
      const std::string text = write_deal_json(d);
      // Deal 10000 is kept for change_one_deal(), which can then rewrite it without reading it
      // back. It is a plain one: no receipts, no refund, not returned, start 2024-05-05.
      if (i == kDeals / 2) {
        some_deal_ = d.id;
        some_text_ = text;
      }
      (void)insert->bind_text(1, d.id);
      (void)insert->bind_text(2, d.property_id);
      (void)insert->bind_text(3, text);
      (void)insert->bind_int64(4, i + 1);
      (void)insert->execute();
      insert->reset();
    }
    (void)c.execute_batch("COMMIT");
    (void)c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  std::filesystem::path folder_;
  std::unique_ptr<CommandService> service_;
  sqlite3* floor_ = nullptr;
  std::string some_deal_;
  std::string some_text_;
};

// The floor: every deal row's stored text read with the finance page's
// statement, every byte touched.
extern "C" unsigned long floor_read_deals(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT data, sort_key FROM deals ORDER BY sort_key DESC", -1, &st, nullptr);
  unsigned long sum = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    // Asked after sqlite3_column_text, this is the length of the UTF-8 text just fetched; it is 0
    // for a NULL, so the loop never touches a null pointer.
    const int n = sqlite3_column_bytes(st, 0);
    for (int i = 0; i < n; ++i) sum += text[i];
    sum += static_cast<unsigned long>(sqlite3_column_int64(st, 1));
  }
  sqlite3_finalize(st);
  // Returning the sum gives the caller something to pass to DoNotOptimize, which keeps the byte
  // loop from being compiled away.
  return sum;
}

// Counts only the calling thread, so neither waiting nor work done on another thread shows up. For
// example, 2 s and 500,000,000 ns give 2500 ms.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One timed run: wall time and the CPU time of this thread (the second is
// the steadier figure on a machine shared with other work).
struct Timing {
  std::vector<double> wall;
  std::vector<double> cpu;
};

// The CPU clock is read outside the wall clock on both ends. Each call adds one value to both
// lists, so equal indexes belong to the same run; if `fn` throws, neither list grows.
template <class Fn>
void time_run(Timing& timing, Fn&& fn) {
  const double cpu = thread_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  fn();
  timing.wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  timing.cpu.push_back(thread_cpu_ms() - cpu);
}

const JsonValue& finance_payload() {
  // Parsed once and kept, so that after the first use no timed call pays for parsing its request.
  static const JsonValue payload = JsonValue::parse(
      R"({"query":{"today":"2025-06-15","period":"2025-06","chart":"months","year":"2025","page":3,"size":10}})");
  return payload;
}

// Throws on an error reply, before time_run() can record it, so a quick failure never passes for a
// quick answer.
void answer(CommandService& service, std::string_view op, const JsonValue& payload) {
  auto result = service.handle_command(op, payload);
  if (!result.ok()) throw std::runtime_error(std::string(op) + " failed: " + result.error().code);
  benchmark::DoNotOptimize(result);
}

// Clears only the finance room's cache, leaving the store as it is; the next finance page then has
// to work from the rows again.
void drop_finance_cache(CommandService& service) {
  service.with_backend([](Backend& b) { b.rooms.get<FinanceRoomState>().cache.reset(); });
}

// One changed deal, written the way an operation writes it (the change
// tracker sees it).
void change_one_deal(Office& office, int n) {
  office.service().with_backend([&](Backend& b) {
    // Starts from the seeded text each time, not from the row's present text, so the search finds
    // version 3 however often the deal was changed. n = 0 writes version 4 and n = 19 writes
    // version 23.
    std::string text = office.some_deal_text();
    const std::string from = "\"version\":3";
    text.replace(text.find(from), from.size(), "\"version\":" + std::to_string(4 + n));
    auto st = b.store.prepare("UPDATE deals SET data = ?2 WHERE id = ?1");
    (void)st->bind_text(1, office.some_deal_id());
    (void)st->bind_text(2, text);
    (void)st->execute();
  });
}

// All figures come from one office in a fixed order: the floor and the cold pages read the seeded
// rows, and the changes come after the unchanged pages.
void BM_FinanceFigures(benchmark::State& state) {
  Office office;
  CommandService& service = office.service();
  const JsonValue empty = JsonValue::object();
  for (auto _ : state) {
    Timing floor, cold, unchanged, changed, list;
    for (int i = 0; i < kRuns; ++i)
      time_run(floor, [&] { benchmark::DoNotOptimize(floor_read_deals(office.floor_db())); });
    for (int i = 0; i < kRuns; ++i) {
      drop_finance_cache(service);
      time_run(cold, [&] { answer(service, "finance_page", finance_payload()); });
    }
    // This untimed page makes sure the cache is filled before the unchanged runs, whatever ran
    // before them.
    answer(service, "finance_page", finance_payload());
    for (int i = 0; i < kRuns; ++i) time_run(unchanged, [&] { answer(service, "finance_page", finance_payload()); });
    for (int i = 0; i < kRuns; ++i) {
      // The write stays outside time_run(), so the figure holds the cost of the page after a
      // change and not of the change itself.
      change_one_deal(office, i);
      time_run(changed, [&] { answer(service, "finance_page", finance_payload()); });
    }
    for (int i = 0; i < kRuns; ++i) time_run(list, [&] { answer(service, "deals_list", empty); });

    // Resident memory over 20 repeated calls of each operation.
    auto flat = [&](const char* name, const std::function<void()>& fn) {
      // One call before the first reading lets caches and buffers grow to their working size, so
      // the difference shows only what repeated calls add.
      fn();
      const long before = resident_kib();
      for (int i = 0; i < kRuns; ++i) fn();
      const long after = resident_kib();
      std::printf("  %-34s resident %7ld KiB -> %7ld KiB (%+ld KiB)\n", name, before, after, after - before);
    };

    const double f = hesto::bench::median(floor.wall);
    const double fc = hesto::bench::median(floor.cpu);
    std::printf("\nfinance page, %d deals, medians of %d runs (wall; thread CPU)\n", kDeals, kRuns);
    // Wall medians are divided by the floor's wall median and CPU medians by its CPU median. With
    // a floor of 10 ms, a page of 40 ms prints as 4.00x, and the floor's own line as 1.00x.
    auto line = [&](const char* name, const Timing& t, const char* goal) {
      std::printf("  %-30s %9.3f ms %7.2fx floor; %9.3f ms %7.2fx floor %s\n", name, hesto::bench::median(t.wall),
                  hesto::bench::median(t.wall) / f, hesto::bench::median(t.cpu), hesto::bench::median(t.cpu) / fc, goal);
    };
    line("floor (C, bare SQLite read)", floor, "");
    line("finance_page cold", cold, "(goal <= 5x)");
    line("finance_page unchanged", unchanged, "(goal <= 1x)");
    line("finance_page after one change", changed, "(goal <= 2x)");
    line("deals_list", list, "");
    flat("finance_page unchanged", [&] { answer(service, "finance_page", finance_payload()); });
    // Starting at 100 writes versions from 104 up, clear of the 4 to 23 used by the timed runs, so
    // each call stores a text that differs from the row's present one.
    int n = 100;
    flat("finance_page after one change", [&] {
      change_one_deal(office, n++);
      answer(service, "finance_page", finance_payload());
    });
    flat("finance_page cold", [&] {
      drop_finance_cache(service);
      answer(service, "finance_page", finance_payload());
    });
    flat("deals_list", [&] { answer(service, "deals_list", empty); });
    state.counters["floor_ms"] = f;
    state.counters["cold_x"] = hesto::bench::median(cold.wall) / f;
    state.counters["unchanged_x"] = hesto::bench::median(unchanged.wall) / f;
    state.counters["changed_x"] = hesto::bench::median(changed.wall) / f;
    state.counters["list_x"] = hesto::bench::median(list.wall) / f;
  }
}
// One iteration is enough because the body repeats each operation itself. The time the library
// reports covers that whole body, so the counters and printed lines carry the results.
BENCHMARK(BM_FinanceFigures)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hesto
