// The property listings, search and save of an office with 20,000 varied
// properties (400 archived) and 6,000 public media rows (files present),
// each beside its floor: a bare SQLite loop that reads (or for the save,
// writes) the same stored texts. BM_Report prints the office's table in one
// run: each listing against the C floor (listing_floor.c) as a ratio of
// medians, the search per query kind (median and 95th percentile), the first
// search after a save, a property's view with its photos beside a bare read
// of its rows and a stat(2) of each photo, and the resident memory after
// each of 25 compact and 8 full listings served by a pool of 32 threads, as
// the test host serves them, and over repeated views. The process takes the programs' own allocator settings.
//
// Built once per process in a folder on /dev/shm when the machine has one
// (else the system's temporary folder), removed at exit. Ratios are
// operation time / floor time of the same run.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_measure.h"
#include "listing_floor.h"
#include "property_office.h"
#include "process_memory.h"
#include "properties/property_cache_build.h"
#include "properties/property_listings.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "store/property_record.h"
#include "store/store_open.h"

namespace hesto {
namespace {

// The programs bound the allocator first thing in main; so does this one,
// unless HESTO_BENCH_PLAIN_MALLOC is set (to compare with glibc's defaults).
const bool kMemoryBounded = std::getenv("HESTO_BENCH_PLAIN_MALLOC") == nullptr && (bound_process_memory(), true);

constexpr int kProperties = bench::kOfficeProperties;

class Office {
 public:
  Office() {
    folder_ = bench::scratch_folder("hesto-props-bench");
    std::filesystem::create_directories(folder_ / "media");
    auto store = open_store(folder_ / "hesto.sqlite");
    if (!store.ok()) throw std::runtime_error("cannot open the bench store");
    bench::fill_office_properties(store.value(), folder_ / "media");
    auto backend = std::make_unique<Backend>(std::move(store).value(), folder_, shared_real_clock());
    open_session(backend->session);
    service_ = std::make_unique<CommandService>(std::move(backend));
    floor_ = open_raw(folder_ / "hesto.sqlite");
  }
  ~Office() {
    sqlite3_close(floor_);
    service_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  CommandService& service() { return *service_; }
  sqlite3* floor_db() { return floor_; }
  std::filesystem::path database() const { return folder_ / "hesto.sqlite"; }
  std::filesystem::path media_folder() const { return folder_ / "media"; }
  // Up to `count` ids of properties that hold public photos.
  std::vector<std::string> photo_property_ids(int count) {
    std::vector<std::string> ids;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(floor_, "SELECT DISTINCT property_id FROM media WHERE role = 'public' LIMIT ?1", -1, &st,
                       nullptr);
    sqlite3_bind_int(st, 1, count);
    while (sqlite3_step(st) == SQLITE_ROW) ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (ids.empty()) throw std::runtime_error("the bench office holds no property with photos");
    return ids;
  }

  static Office& get() {
    static Office office;
    return office;
  }

 private:
  static sqlite3* open_raw(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    return db;
  }

  std::filesystem::path folder_;
  std::unique_ptr<CommandService> service_;
  sqlite3* floor_ = nullptr;
};

constexpr const char* kListingSql =
    "SELECT id, version, specifications, offer, state, created_at, updated_at, owner_name, owner_phone, "
    "floor_price, commission_rate, archive_reason FROM properties ORDER BY sort_key DESC";
constexpr const char* kMediaSql =
    "SELECT property_id, id, name, kind, mime, bytes FROM media WHERE role = 'public' AND status = 'attached' "
    "ORDER BY property_id, position";
constexpr const char* kSearchSql =
    "SELECT id, specifications, offer, owner_name, owner_phone FROM properties ORDER BY sort_key DESC";

void call(benchmark::State& state, std::string_view op, const JsonValue& payload) {
  auto answer = Office::get().service().handle_command(op, payload);
  if (!answer.ok()) state.SkipWithError(answer.error().code.c_str());
  benchmark::DoNotOptimize(answer);
}

// ------------------------------------------------------------------ report

double rss_mb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Spread {
  double median = 0;
  double p95 = 0;
};

Spread spread(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return {ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2, at(0.95)};
}

template <class Fn>
double time_ms(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A pool of threads that each run the jobs given to them, one at a time, as
// the test host's 32 workers serve requests.
class Pool {
 public:
  explicit Pool(int size) {
    for (int i = 0; i < size; ++i) workers_.push_back(std::make_unique<Worker>());
  }
  // Runs `job` on worker `i % size` and waits for it.
  void run_on(std::size_t i, std::function<void()> job) { workers_[i % workers_.size()]->run(std::move(job)); }

 private:
  struct Worker {
    Worker() : thread([this] { loop(); }) {}
    ~Worker() {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      wake.notify_all();
      thread.join();
    }
    void run(std::function<void()> next) {
      std::unique_lock lock(mutex);
      job = std::move(next);
      wake.notify_all();
      wake.wait(lock, [&] { return !job; });
    }
    void loop() {
      std::unique_lock lock(mutex);
      while (true) {
        wake.wait(lock, [&] { return stop || job; });
        if (stop) return;
        job();
        job = nullptr;
        wake.notify_all();
      }
    }
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> job;
    bool stop = false;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Worker>> workers_;
};

// One app-command answer as the shell sends it: the operation and the body
// text, moved out of the answer.
std::size_t serve(std::string_view op, const JsonValue& payload) {
  auto answer = Office::get().service().handle_command(op, payload);
  if (!answer.ok()) throw std::runtime_error(fmt::format("{} failed: {}", op, answer.error().code));
  ReplyValue value = std::move(answer.value());
  const std::string body = take_reply_text(std::move(value));
  return body.size();
}

JsonValue save_payload(int i);

void BM_Report(benchmark::State& state) {
  Office& office = Office::get();
  for (auto _ : state) {
    sqlite3* floor = listing_floor_open(office.database().c_str());
    if (floor == nullptr) throw std::runtime_error("the floor cannot open the database");
    constexpr int kRepetitions = 20;
    std::vector<double> floor_ms;
    benchmark::DoNotOptimize(listing_floor_pass(floor));
    for (int i = 0; i < kRepetitions; ++i)
      floor_ms.push_back(time_ms([&] { benchmark::DoNotOptimize(listing_floor_pass(floor)); }));
    listing_floor_close(floor);
    const Spread floor_spread = spread(floor_ms);

    fmt::print("\n=== properties at {} rows ({} archived), floor: C -O2 listing statement over every row ===\n",
               kProperties, kProperties / 50);
    fmt::print("{:<34} {:>10} {:>10} {:>8} {:>10}\n", "work", "median ms", "p95 ms", "x floor", "answer MB");
    fmt::print("{:<34} {:>10.2f} {:>10.2f} {:>8} {:>10}\n", "C floor (listing statement)", floor_spread.median,
               floor_spread.p95, "1.00", "-");
    for (const char* op : {"properties_list_compact", "properties_list"}) {
      std::size_t bytes = serve(op, JsonValue::object());
      std::vector<double> ms;
      for (int i = 0; i < kRepetitions; ++i) ms.push_back(time_ms([&] { bytes = serve(op, JsonValue::object()); }));
      const Spread s = spread(ms);
      fmt::print("{:<34} {:>10.2f} {:>10.2f} {:>8.2f} {:>10.1f}\n", op, s.median, s.p95, s.median / floor_spread.median,
                 static_cast<double>(bytes) / 1e6);
    }

    // Cold: the first compact listing with the cache absent (as after a start
    // or a burst of saves, when nothing read it ahead) reads and folds every
    // row; and the same read ahead of need, off the mutex (begin, read,
    // install).
    {
      const auto drop_cache = [&] {
        office.service().with_backend([](Backend& b) {
          property_search_cache(b).rows.reset();
          reindex_search_cache(property_search_cache(b));
        });
      };
      std::vector<double> cold_ms;
      std::vector<double> ahead_ms;
      for (int i = 0; i < 7; ++i) {
        drop_cache();
        cold_ms.push_back(time_ms([&] { serve("properties_list_compact", JsonValue::object()); }));
        drop_cache();
        ahead_ms.push_back(time_ms([&] {
          auto build = office.service().with_backend([](Backend& b) { return begin_property_cache_build(b); });
          if (!build.ok() || !build.value()) throw std::runtime_error("the read ahead did not begin");
          if (!run_property_cache_build(*build.value(), {}).ok()) throw std::runtime_error("the read ahead failed");
          office.service().with_backend(
              [&](Backend& b) { (void)install_property_cache_build(b, std::move(*build.value())); });
        }));
      }
      const Spread cold = spread(cold_ms);
      const Spread ahead = spread(ahead_ms);
      fmt::print("{:<34} {:>10.2f} {:>10.2f} {:>8.2f} {:>10}\n", "properties_list_compact, cold", cold.median,
                 cold.p95, cold.median / floor_spread.median, "-");
      fmt::print("{:<34} {:>10.2f} {:>10.2f} {:>8.2f} {:>10}\n", "cache read ahead (off the mutex)", ahead.median,
                 ahead.p95, ahead.median / floor_spread.median, "-");
    }

    // A property's view with its photos (property_editor, 3 photos each),
    // beside its floor: the same property row and media rows read by a bare
    // SQLite loop, and each photo's file looked up with stat(2).
    {
      const std::vector<std::string> ids = office.photo_property_ids(64);
      const std::filesystem::path media = office.media_folder();
      sqlite3* db = office.floor_db();
      sqlite3_stmt* row = nullptr;
      sqlite3_stmt* photos = nullptr;
      sqlite3_prepare_v2(db,
                         "SELECT id, version, specifications, offer, state, created_at, updated_at, owner_name, "
                         "owner_phone, floor_price, commission_rate, archive_reason FROM properties WHERE id = ?1",
                         -1, &row, nullptr);
      sqlite3_prepare_v2(db,
                         "SELECT id, name, kind, mime, bytes FROM media WHERE property_id = ?1 AND role = 'public' "
                         "AND status = 'attached' ORDER BY position",
                         -1, &photos, nullptr);
      const auto floor_view = [&](const std::string& id) {
        std::size_t bytes = 0;
        sqlite3_bind_text(row, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(row) == SQLITE_ROW) {
          for (int c = 0; c < sqlite3_column_count(row); ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(row, c));
        }
        sqlite3_reset(row);
        sqlite3_bind_text(photos, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(photos) == SQLITE_ROW) {
          const auto* photo = reinterpret_cast<const char*>(sqlite3_column_text(photos, 0));
          struct stat st {};
          if (::stat((media / photo).c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++bytes;
        }
        sqlite3_reset(photos);
        return bytes;
      };
      constexpr int kViews = 2000;
      std::vector<double> floor_us;
      std::vector<double> view_us;
      for (int i = 0; i < kViews; ++i) {
        const std::string& id = ids[static_cast<std::size_t>(i) % ids.size()];
        floor_us.push_back(1000 * time_ms([&] { benchmark::DoNotOptimize(floor_view(id)); }));
        view_us.push_back(1000 * time_ms([&] { serve("property_editor", JsonValue{{"id", id}}); }));
      }
      sqlite3_finalize(row);
      sqlite3_finalize(photos);
      const Spread view_floor = spread(floor_us);
      const Spread view = spread(view_us);
      fmt::print("\n{:<34} {:>10} {:>10} {:>8}\n", "a property's view, 3 photos", "median us", "p95 us", "x floor");
      fmt::print("{:<34} {:>10.1f} {:>10.1f} {:>8}\n", "floor (rows read, files stat'ed)", view_floor.median,
                 view_floor.p95, "1.00");
      fmt::print("{:<34} {:>10.1f} {:>10.1f} {:>8.2f}\n", "property_editor", view.median, view.p95,
                 view.median / view_floor.median);
      fmt::print("resident memory (MB) after each of 5 runs of {} views:", kViews);
      for (int run = 0; run < 5; ++run) {
        for (int i = 0; i < kViews; ++i) serve("property_editor", JsonValue{{"id", ids[static_cast<std::size_t>(i) % ids.size()]}});
        fmt::print(" {:.0f}", rss_mb());
      }
      fmt::print("\n\n");
    }

    // Where a compact listing's time goes.
    for (int i = 0; i < 3; ++i) {
      office.service().with_backend([&](Backend& b) {
        PropertyListing listing;
        const double load = time_ms([&] { listing = load_property_listing(b.store, b.file_system, b.media_root, property_search_cache(b)).value(); });
        std::string text;
        const double write = time_ms([&] { text = property_listing_compact_text(listing); });
        fmt::print("  compact parts: load {:.1f} ms, write {:.1f} ms\n", load, write);
      });
    }

    // Search, warm, per query kind.
    std::string reference;
    std::string phone;
    office.service().with_backend([&](Backend& b) {
      const auto& row = *(*property_search_cache(b).rows)[500];
      reference = property_reference_code(row.record.id);
      phone = row.record.owner_phone;
    });
    const std::string digits = phone.starts_with("+964 ") ? "0" + phone.substr(5) : phone;
    const struct {
      const char* kind;
      std::vector<std::string> queries;
    } kinds[] = {
        {"telephone forms", {digits, "+964 " + digits.substr(1), digits.substr(0, 4) + " " + digits.substr(4, 3) + " " + digits.substr(7), digits.substr(3)}},
        {"area", {"250 م²", "300م2", "180 متر مربع"}},
        {"plot", {"4321", "17"}},
        {"plot with sub-number", {"4325/3", "١٥\\٢"}},
        {"reference code", {reference}},
        {"folded Arabic words", {"زيونة", "الرحمن", "السامرائى"}},
        {"multi-word phrases", {"شقة في المنصور", "جامع الرحمن قرب", "دار سكنية للبيع"}},
        {"one word, ~15,000 hits", {"قرب"}},
        {"district word (1,250 districts)", {"المنصور"}},
        {"no match", {"لا يوجد مثل هذا", "zzzz"}},
        {"empty", {""}},
    };
    fmt::print("\n{:<34} {:>10} {:>10} {:>8}\n", "warm properties_search", "median ms", "p95 ms", "hits");
    constexpr int kSearches = 60;
    for (const auto& kind : kinds) {
      std::vector<double> ms;
      std::size_t hits = 0;
      for (const auto& q : kind.queries) serve("properties_search", JsonValue{{"search", q}});
      for (int i = 0; i < kSearches; ++i) {
        const std::string& q = kind.queries[static_cast<std::size_t>(i) % kind.queries.size()];
        ms.push_back(time_ms([&] { serve("properties_search", JsonValue{{"search", q}}); }));
      }
      office.service().with_backend([&](Backend& b) {
        auto found = search_properties(b.store, property_search_cache(b), kind.queries[0]);
        hits = found.ok() ? found.value().size() : 0;
      });
      const Spread s = spread(ms);
      fmt::print("{:<34} {:>10.3f} {:>10.3f} {:>8}\n", kind.kind, s.median, s.p95, hits);
    }

    // The first search after one save (a new property).
    std::vector<double> after_save;
    for (int i = 0; i < 20; ++i) {
      serve("property_save", save_payload(1'000'000 + i));
      after_save.push_back(time_ms([&] { serve("properties_search", JsonValue{{"search", "المنصور"}}); }));
    }
    const Spread s = spread(after_save);
    fmt::print("{:<34} {:>10.3f} {:>10.3f}\n", "first search after one save", s.median, s.p95);

    // Resident memory while a pool of 32 threads serves the listings in turn.
    Pool pool(32);
    std::size_t turn = 0;
    fmt::print("\nresident memory (MB), start {:.0f}\n  after each of 25 compact listings:", rss_mb());
    for (int i = 0; i < 25; ++i) {
      pool.run_on(turn++, [] { serve("properties_list_compact", JsonValue::object()); });
      fmt::print(" {:.0f}", rss_mb());
    }
    fmt::print("\n  after each of 8 full listings:");
    for (int i = 0; i < 8; ++i) {
      pool.run_on(turn++, [] { serve("properties_list", JsonValue::object()); });
      fmt::print(" {:.0f}", rss_mb());
    }
    fmt::print("\n\n");
    std::fflush(stdout);
  }
}
BENCHMARK(BM_Report)->Iterations(1)->Unit(benchmark::kMillisecond);

// One query of many hits, for profiling the scan.
void BM_SearchManyHits(benchmark::State& state) {
  serve("properties_search", JsonValue{{"search", "قرب"}});
  for (auto _ : state) serve("properties_search", JsonValue{{"search", "قرب"}});
}
BENCHMARK(BM_SearchManyHits)->Unit(benchmark::kMillisecond)->MinTime(3);

// Warm: the property cache is current (nothing written since the last look).
void BM_ListCompact(benchmark::State& state) {
  call(state, "properties_list_compact", JsonValue::object());
  for (auto _ : state) call(state, "properties_list_compact", JsonValue::object());
}
BENCHMARK(BM_ListCompact)->Unit(benchmark::kMillisecond)->MinTime(2);

// Cold: the first listing on a connection reads and decodes every row.
void BM_ListCompactCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Office::get().service().with_backend([](Backend& b) {
      property_search_cache(b).rows.reset();
      reindex_search_cache(property_search_cache(b));
    });
    state.ResumeTiming();
    call(state, "properties_list_compact", JsonValue::object());
  }
}
BENCHMARK(BM_ListCompactCold)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_List(benchmark::State& state) {
  call(state, "properties_list", JsonValue::object());
  for (auto _ : state) call(state, "properties_list", JsonValue::object());
}
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond)->MinTime(2);

// The store read alone (rows decoded, media grouped), without the answer.
void BM_LoadListingOnly(benchmark::State& state) {
  for (auto _ : state) {
    Office::get().service().with_backend([&](Backend& b) {
      auto listing = load_property_listing(b.store, b.file_system, b.media_root);
      if (!listing.ok()) state.SkipWithError("listing failed");
      benchmark::DoNotOptimize(listing);
    });
  }
}
BENCHMARK(BM_LoadListingOnly)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_FloorListingTexts(benchmark::State& state) {
  Office::get();
  for (auto _ : state) {
    std::size_t bytes = bench::read_all_texts(Office::get().floor_db(), kListingSql);
    bytes += bench::read_all_texts(Office::get().floor_db(), kMediaSql);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_FloorListingTexts)->Unit(benchmark::kMillisecond)->MinTime(2);

// Warm search: the cache is current; each iteration one query of a rotating
// set of every kind. Reports the median and the 95th percentile.
void BM_SearchWarm(benchmark::State& state) {
  const char* queries[] = {"07700001234", "250 م²", "12/345", "0003", "شقة في المنصور", "قرب جامع", "للبيع", "بيت"};
  call(state, "properties_search", JsonValue{{"search", ""}});
  std::vector<double> times;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call(state, "properties_search", JsonValue{{"search", queries[i++ % std::size(queries)]}});
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  state.counters["median_us"] = times[times.size() / 2];
  state.counters["p95_us"] = times[times.size() * 95 / 100];
}
BENCHMARK(BM_SearchWarm)->Unit(benchmark::kMicrosecond)->Iterations(400);

void BM_FloorSearchTexts(benchmark::State& state) {
  Office::get();
  for (auto _ : state) benchmark::DoNotOptimize(bench::read_all_texts(Office::get().floor_db(), kSearchSql));
}
BENCHMARK(BM_FloorSearchTexts)->Unit(benchmark::kMillisecond)->MinTime(2);

// One save moved the listing write counter: the next search rebuilds the
// cache from the store.
void BM_SearchAfterOneSave(benchmark::State& state) {
  Office& office = Office::get();
  for (auto _ : state) {
    state.PauseTiming();
    office.service().with_backend([](Backend& b) {
      (void)b.store.execute_batch("UPDATE properties SET version = version + 1 WHERE sort_key = 1");
    });
    state.ResumeTiming();
    call(state, "properties_search", JsonValue{{"search", "المنصور"}});
  }
}
BENCHMARK(BM_SearchAfterOneSave)->Unit(benchmark::kMillisecond)->MinTime(2);

JsonValue save_payload(int i) {
  JsonValue input = {
      {"specifications",
       {{"propertyType", "house"}, {"district", "المنصور"}, {"areaSqm", "200"}, {"sectionNumber", "9999"},
        {"plotNumber", std::to_string(i)}}},
      {"offer", {{"transactionType", "sale"}, {"askingPrice", "150000000"}}},
      {"ownerName", "مالك"},
      {"ownerPhone", "07701234567"},
      {"commissionRate", "2"}};
  return JsonValue{{"operationId", "bench-save-" + std::to_string(i)}, {"input", input}};
}

void BM_PropertySave(benchmark::State& state) {
  static int i = 0;
  for (auto _ : state) call(state, "property_save", save_payload(i++));
}
BENCHMARK(BM_PropertySave)->Unit(benchmark::kMicrosecond)->MinTime(2);

// The bare write of the same texts: one INSERT in one immediate transaction.
void BM_FloorSaveInsert(benchmark::State& state) {
  sqlite3* db = Office::get().floor_db();
  sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, "
                     "owner_name, owner_phone, commission_rate, sort_key) VALUES (?1, 1, ?2, ?3, ?4, ?5, ?5, ?6, "
                     "?7, '2', ?8)",
                     -1, &st, nullptr);
  Specifications s;
  s.district = "المنصور";
  s.area_sqm = "200";
  const std::string spec = write_specifications(s);
  const std::string offer = R"({"transactionType":"sale","askingPrice":"150000000.000","rentPaymentPeriod":null})";
  static int i = 0;
  for (auto _ : state) {
    const std::string id = "floor-" + std::to_string(i);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, spec.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, offer.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, R"({"kind":"listed","marketStatus":"available"})", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, "2025-01-01T00:00:00.000Z", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 6, "مالك", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 7, "07701234567", -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 8, 1'000'000 + i++);
    sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_FloorSaveInsert)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
}  // namespace hesto
