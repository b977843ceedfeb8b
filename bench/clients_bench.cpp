// The clients page of an office with 5,000 client requests and 20,000
// properties, asked with the match count: the first page (every request
// prepared, the match index built, every outcome computed), a repeat (nothing
// written since), and the page after one request was saved. Each is printed
// beside its floor, a bare SQLite loop that reads the stored texts of the
// same client and property rows, as the ratio of the medians of 20 runs; the
// resident memory is printed before and after 20 repeated pages.
//
// Built once per process in a folder on /dev/shm when the machine has one
// (else the system's temporary folder), removed at exit.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_measure.h"
#include "clients/clients_cache.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "store/property_record.h"
#include "store/store_open.h"

namespace hesto {
namespace {

using hesto::bench::median;
using hesto::bench::resident_kib;

constexpr int kProperties = 20'000;
constexpr int kRequests = 5'000;
// This number sets the repetitions of each benchmark as well as the repeated pages of the memory
// check in print_summary().
constexpr int kRuns = 20;

// Requests and properties draw on the same spellings, so a request's district can equal a stored
// one exactly.
const char* const kDistricts[] = {"المنصور", "زيونة", "الكرادة", "اليرموك", "الحارثية", "الجادرية", "حي الجامعة"};
const char* const kTypes[] = {"house", "apartment", "land", "shop", "building"};
const char* const kDeals[] = {"sale", "rent", "swap", "mortgage"};

// Builds the JSON text of request `i` from remainders, so equal arguments give equal text. For i =
// 7 the deal is kDeals[3] (mortgage), the property type kTypes[1] (apartment), the max 1000000 +
// 259 = 1000259 and the maxArea 400. `max_bump` raises the max, which gives a caller a changed
// version of a stored request.
std::string request_text(int i, std::int64_t max_bump = 0) {
  const char* deal = kDeals[i % 4];
  std::string criteria;
  // Five criteria shapes take turns, among them a district that fill() gives to no property and an
  // empty object that sets no criteria.
  switch (i % 5) {
    case 0: criteria = fmt::format(R"({{"district":"{}"}})", kDistricts[i % 7]); break;
    case 1: criteria = fmt::format(R"({{"bedroomsMin":"{}","amenities":"garage"}})", i % 4); break;
    case 2: criteria = R"({"areaSqmMax":"300","landmark":""})"; break;
    case 3: criteria = R"({"district":"لا يوجد"})"; break;
    default: criteria = "{}"; break;
  }
  // Doubled braces print as single ones, and `criteria` goes in unquoted because it is already a
  // JSON object. Every tenth request (0, 10, 20 and so on) is inactive.
  return fmt::format(
      R"({{"id":"req-{:05}","name":"زبون {}","phone":"0780{:07d}","type":"{}","propertyType":"{}","period":"monthly",)"
      R"("min":"","max":"{}","maxArea":"{}","priceAllowance":"1000","criteria":{},"active":{},"notes":"طلب رقم {}"}})",
      i, i, i, deal, kTypes[(i / 4) % 5], 1000000 + (i * 37) % 200000 + max_bump, i % 2 ? "400" : "", criteria,
      i % 10 ? "true" : "false", i);
}

class Office {
 public:
  Office() {
    folder_ = bench::scratch_folder("hesto-clients-bench");
    auto store = open_store(folder_ / "hesto.sqlite");
    if (!store.ok()) throw std::runtime_error("cannot open the bench store");
    fill(store.value());
    auto backend = std::make_unique<Backend>(std::move(store).value(), folder_, shared_real_clock());
    open_session(backend->session);
    service_ = std::make_unique<CommandService>(std::move(backend));
    // A second connection to the same file lets the floor read the rows through plain SQLite,
    // without the service or its caches.
    sqlite3_open((folder_ / "hesto.sqlite").c_str(), &floor_);
  }
  // Both connections must be gone before the folder is removed. Members are destroyed only after
  // this body has run, so service_ is reset by hand.
  ~Office() {
    sqlite3_close(floor_);
    service_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  CommandService& service() { return *service_; }
  sqlite3* floor_db() { return floor_; }
  // One office serves all the benchmarks, so the caches and saved requests that one leaves behind
  // are there for the next.
  static Office& get() {
    static Office office;
    return office;
  }

 private:
  void fill(Connection& c) {
    (void)c.execute_batch("BEGIN");
    auto insert = c.prepare(
        "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
        "owner_phone, sort_key) VALUES (?1, 1, ?2, ?3, ?4, 't', 't', 'o', '07700000000', ?5)");
    for (int i = 0; i < kProperties; ++i) {
      Specifications s;
      // The type changes with each property and the transaction type with each group of five (line
      // `(i / 5) % 4`), so any 20 consecutive rows hold all 20 pairs. For i = 7 that is type value
      // 2, transaction value 1, area 107 and price 900371.
      s.property_type = static_cast<PropertyType>(i % 5);
      s.district = kDistricts[i % 7];
      s.area_sqm = std::to_string(100 + i % 400);
      s.bedrooms = static_cast<double>(i % 6);
      s.amenities = {"garage", "hall"};
      Offer o;
      o.transaction_type = static_cast<TransactionType>((i / 5) % 4);
      // Prices run from 900000 to below 1300000, while a request's max lies between 1000000 and
      // 1200000 before any bump, so prices fall on both sides of the limits.
      o.asking_price = std::to_string(900000 + (i * 53) % 400000);
      if (o.transaction_type == TransactionType::Rent) o.rent_payment_period = RentPaymentPeriod::Monthly;
      if (o.transaction_type == TransactionType::Mortgage) o.mortgage_years = 5;
      bench::seeded(insert->bind_text(1, fmt::format("prop-{:05}", i)));
      bench::seeded(insert->bind_text(2, write_specifications(s)));
      bench::seeded(insert->bind_text(3, write_offer_json(o)));
      bench::seeded(insert->bind_text(4, i % 9 ? R"({"kind":"listed","marketStatus":"available"})"
                                               : R"({"kind":"listed","marketStatus":"reserved"})"));
      bench::seeded(insert->bind_int64(5, i + 1));
      (void)insert->execute();
      // The statement is prepared once and run for every row; SQLite refuses new bindings on a
      // statement that has been stepped and not reset.
      insert->reset();
    }
    auto client = c.prepare("INSERT INTO clients (id, data, sort_key) VALUES (?1, ?2, ?3)");
    for (int i = 0; i < kRequests; ++i) {
      bench::seeded(client->bind_text(1, fmt::format("req-{:05}", i)));
      bench::seeded(client->bind_text(2, request_text(i)));
      bench::seeded(client->bind_int64(3, i + 1));
      (void)client->execute();
      client->reset();
    }
    (void)c.execute_batch("COMMIT");
  }

  std::filesystem::path folder_;
  std::unique_ptr<CommandService> service_;
  sqlite3* floor_ = nullptr;
};

// The keys must match those print_summary() looks up. Each repetition runs one iteration and adds
// one value; a benchmark left out by a filter adds none, and its median prints as 0.
std::map<std::string, std::vector<double>> g_runs;  // milliseconds per run

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One clients page with the match count; false when it failed.
bool call_page() {
  // A reply without a numeric `matched` counts as a failure too, since such a page did not do the
  // counting this benchmark is about.
  auto answer = Office::get().service().handle_command(
      "clients_page", JsonValue{{"query", {{"page", 1}, {"size", 10}, {"matches", true}}}});
  benchmark::DoNotOptimize(answer);
  return answer.ok() && answer.value()["matched"].is_number();
}

void page(benchmark::State& state) {
  if (!call_page()) state.SkipWithError("clients_page failed");
}

// Empty slots replace the filled ones, so the next page has to build its match data again.
void drop_caches() {
  Office::get().service().with_backend([](Backend& b) { clients_cache_slots(b) = ClientsCacheSlots{}; });
}

void BM_FirstPageWithMatches(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    drop_caches();
    state.ResumeTiming();
    // The hand-kept timing starts after the caches are dropped, just as PauseTiming keeps that
    // step out of the library's own figure.
    const double start = now_ms();
    page(state);
    g_runs["first"].push_back(now_ms() - start);
  }
}
BENCHMARK(BM_FirstPageWithMatches)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

// Relies on the caches an earlier page filled; benchmarks run in the order they are registered.
// Run alone through a filter, its first repetition would be cold, one value in 20, which hardly
// moves the median.
void BM_RepeatPage(benchmark::State& state) {
  for (auto _ : state) {
    const double start = now_ms();
    page(state);
    g_runs["repeat"].push_back(now_ms() - start);
  }
}
BENCHMARK(BM_RepeatPage)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

void BM_PageAfterOneSave(benchmark::State& state) {
  // Static because the function is entered anew for each repetition: a plain local would send the
  // operation id bench-1 every time, and a finished id is replayed instead of saved.
  static int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++n;
    // Raising the max by n makes the stored text really change: for n = 1 it goes from 1000037 to
    // 1000038.
    JsonValue client = parse_json(request_text(n % kRequests, n)).value();
    auto saved = Office::get().service().handle_command(
        "client_save", JsonValue{{"operationId", "bench-" + std::to_string(n)}, {"client", client}});
    if (!saved.ok()) state.SkipWithError(saved.error().message.c_str());
    state.ResumeTiming();
    const double start = now_ms();
    page(state);
    g_runs["after_save"].push_back(now_ms() - start);
  }
}
BENCHMARK(BM_PageAfterOneSave)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

void BM_FloorReadTexts(benchmark::State& state) {
  sqlite3* db = Office::get().floor_db();
  for (auto _ : state) {
    const double start = now_ms();
    std::size_t bytes = bench::read_all_texts(db, "SELECT data, sort_key FROM clients ORDER BY sort_key DESC");
    bytes += bench::read_all_texts(db, "SELECT id, specifications, offer, state FROM properties ORDER BY sort_key DESC");
    benchmark::DoNotOptimize(bytes);
    g_runs["floor"].push_back(now_ms() - start);
  }
}
BENCHMARK(BM_FloorReadTexts)->Iterations(1)->Repetitions(kRuns)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

void print_summary() {
  const double floor = median(g_runs["floor"]);
  std::printf("\nclients page, %d requests, %d properties, medians of %d runs\n", kRequests, kProperties, kRuns);
  std::printf("  floor (read the stored texts)   %8.3f ms\n", floor);
  const std::pair<const char*, const char*> rows[] = {
      {"first", "first page with matches"}, {"repeat", "repeat (goal <= 1x)"}, {"after_save", "after one save (goal <= 2x)"}};
  for (const auto& [key, label] : rows) {
    // A median of 30 ms over a floor of 20 ms prints as 1.500x; without floor runs the ratio
    // prints as 0 instead of dividing by zero.
    const double m = median(g_runs[key]);
    std::printf("  %-30s  %8.3f ms   %6.3fx floor\n", label, m, floor > 0 ? m / floor : 0);
  }
  // One uncounted page fills the caches first, so their memory is already in `before` and the
  // difference shows only growth from the repeats.
  call_page();
  const long before = resident_kib();
  for (int i = 0; i < kRuns; ++i) call_page();
  const long after = resident_kib();
  std::printf("  resident memory over %d repeated pages: %ld KiB -> %ld KiB (%+ld KiB)\n", kRuns, before, after,
              after - before);

}

}  // namespace
}  // namespace hesto

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Seeding happens here, so that the first benchmark is not charged for filling the store.
  hesto::Office::get();
  benchmark::RunSpecifiedBenchmarks();
  hesto::print_summary();
  benchmark::Shutdown();
  return 0;
}
