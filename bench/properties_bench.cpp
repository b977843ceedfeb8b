// The property listings, search and save of an office with 20,000 properties
// and 60,000 public media rows (files present), each beside its floor: a bare
// SQLite loop that reads (or for the save, writes) the same stored texts.
//
// Built once per process in a folder on /dev/shm when the machine has one
// (else the system's temporary folder), removed at exit. Ratios are
// operation time / floor time of the same run.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "properties/property_listings.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "store/property_record.h"
#include "store/store_open.h"

namespace hesto {
namespace {

constexpr int kProperties = 20'000;
constexpr int kMediaPerProperty = 3;

const char* const kDistricts[] = {"المنصور", "زيونة", "الكرادة", "اليرموك", "الحارثية", "الجادرية", "حي الجامعة"};

class Office {
 public:
  Office() {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path();
    std::random_device random;
    folder_ = base / ("hesto-props-bench-" + std::to_string(random()));
    std::filesystem::create_directories(folder_ / "media");
    auto store = open_store(folder_ / "hesto.sqlite");
    if (!store.ok()) throw std::runtime_error("cannot open the bench store");
    fill(store.value());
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

  void fill(Connection& c) {
    (void)c.execute_batch("BEGIN");
    auto insert = c.prepare(
        "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
        "owner_phone, floor_price, commission_rate, archive_reason, plot_key, sort_key) VALUES "
        "(?1, 1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, NULL, '2', '', ?8, ?9)");
    auto media = c.prepare(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES (?1, ?2, 'public', 'image', 'photo.jpg', 'image/jpeg', 123456, 'ab', ?3, 'attached', 't')");
    std::mt19937 random(7);
    for (int i = 0; i < kProperties; ++i) {
      Specifications s;
      s.property_type = static_cast<PropertyType>(i % 5);
      s.district = kDistricts[i % 7];
      s.section_number = std::to_string(i % 400);
      s.plot_number = std::to_string(i);
      s.landmark = "قرب جامع " + std::to_string(i % 50);
      s.area_sqm = std::to_string(100 + i % 400);
      s.frontage_m = "10";
      s.depth_m = "20";
      s.bedrooms = static_cast<double>(i % 6);
      s.bathrooms = 2;
      s.amenities = {"garage", "hall"};
      s.services = {"water", "electricity"};
      Offer o;
      o.transaction_type = static_cast<TransactionType>(i % 4);
      o.asking_price = std::to_string(1000000 + i * 7) + ".000";
      if (o.transaction_type == TransactionType::Rent) o.rent_payment_period = RentPaymentPeriod::Monthly;
      if (i % 3 == 0) o.notes = "ملاحظة داخلية رقم " + std::to_string(i);
      const std::string id = fmt::format("{:08x}-0000-4000-8000-{:012x}", random(), i);
      const std::string stamp = "2025-01-01T00:00:00.000Z";
      insert->bind_text(1, id);
      insert->bind_text(2, write_specifications(s));
      insert->bind_text(3, write_offer_json(o));
      insert->bind_text(4, R"({"kind":"listed","marketStatus":"available"})");
      insert->bind_text(5, stamp);
      insert->bind_text(6, "مالك " + std::to_string(i));
      insert->bind_text(7, fmt::format("0770{:07d}", i));
      insert->bind_text(8, *s.section_number + "\x1F" + *s.plot_number);
      insert->bind_int64(9, i + 1);
      (void)insert->execute();
      insert->reset();
      for (int m = 0; m < kMediaPerProperty; ++m) {
        const std::string media_id = fmt::format("{:08x}-1111-4000-8000-{:012x}", i, m);
        media->bind_text(1, media_id);
        media->bind_text(2, id);
        media->bind_int64(3, m);
        (void)media->execute();
        media->reset();
        std::ofstream(folder_ / "media" / media_id) << "x";
      }
    }
    (void)c.execute_batch("COMMIT");
  }

  std::filesystem::path folder_;
  std::unique_ptr<CommandService> service_;
  sqlite3* floor_ = nullptr;
};

// Reads every column of every row of `sql` as text; answers the bytes read.
std::size_t read_all_texts(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  std::size_t bytes = 0;
  const int columns = sqlite3_column_count(st);
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      const unsigned char* text = sqlite3_column_text(st, c);
      bytes += text ? static_cast<std::size_t>(sqlite3_column_bytes(st, c)) : 0;
    }
  }
  sqlite3_finalize(st);
  return bytes;
}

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
    Office::get().service().with_backend([](Backend& b) { property_search_cache(b).rows.reset(); });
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
      auto listing = load_property_listing(b.store, b.media_root);
      if (!listing.ok()) state.SkipWithError("listing failed");
      benchmark::DoNotOptimize(listing);
    });
  }
}
BENCHMARK(BM_LoadListingOnly)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_FloorListingTexts(benchmark::State& state) {
  Office::get();
  for (auto _ : state) {
    std::size_t bytes = read_all_texts(Office::get().floor_db(), kListingSql);
    bytes += read_all_texts(Office::get().floor_db(), kMediaSql);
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
  for (auto _ : state) benchmark::DoNotOptimize(read_all_texts(Office::get().floor_db(), kSearchSql));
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
