// Opening an office database of 20,000 properties and 20,000 deals: settings,
// migration check and both data fix-ups over every row.
//
// Two cases:
// - Steady: every row is already repaired (the open of every day);
// - Upgrade: the database was left at schema version 3 by an earlier build,
//   one deal in ten lacks its receipt stamps and one property in ten holds a
//   plot key in an older form (the first open after an update).
// The prepared files stay in the temporary folder between runs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "store/schema.h"
#include "store/sqlite_connection.h"
#include "store/store_open.h"

namespace hesto {
namespace {

constexpr int kProperties = 20000;
constexpr int kDeals = 20000;

const char* const kDistricts[] = {"المنصور", "الكرادة", "زيونة", "اليرموك", "الأعظمية",
                                  "الجادرية", "حي الجامعة", "الدورة"};
const char* const kTypes[] = {"house", "apartment", "land", "shop", "building"};

std::string uuid_like(std::mt19937_64& rng) {
  std::uint64_t a = rng(), b = rng();
  return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff,
                     a & 0xfff, 0x8000 | (b >> 48 & 0x3fff), b & 0xffffffffffffULL);
}

std::string stamp(int day, int ms) {
  return fmt::format("2024-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", 1 + day % 12,
                     1 + day % 28, 8 + ms % 10, ms % 60, (ms / 7) % 60, ms % 1000);
}

std::string specifications(std::mt19937_64& rng, int i, const char* district) {
  return fmt::format(
      R"({{"propertyType":"{}","district":"{}","sectionNumber":"{}","plotNumber":"{}",)"
      R"("landmark":"قرب الجامع الكبير","areaSqm":"{}","frontageM":"12.5","depthM":"20",)"
      R"("streetWidthM":"10","strategicPosition":null,"constructionCondition":"جيد",)"
      R"("deedType":"طابو صرف","occupancyStatus":"فارغ","ownershipType":null,)"
      R"("furnitureStatus":null,"bedrooms":{},"bathrooms":2,"floors":2,)"
      R"("amenities":["حديقة","مرآب"],"services":["ماء","كهرباء"],"paymentMethod":"نقد",)"
      R"("negotiability":"قابل للتفاوض"}})",
      kTypes[i % 5], district, 100 + i / 1000, i % 1000 + 1, 150 + rng() % 450, 1 + rng() % 5);
}

std::string deal_json(std::mt19937_64& rng, const std::string& id, const std::string& property,
                      const char* district, int i, bool stamped) {
  std::string receipts;
  const int count = static_cast<int>(rng() % 4);
  for (int r = 0; r < count; ++r) {
    if (r) receipts += ',';
    receipts += fmt::format(R"({{"id":"{}","amount":"{}.000","date":"2024-03-{:02d}")",
                            uuid_like(rng), 250000 + rng() % 1000000, 1 + r);
    if (stamped) receipts += fmt::format(R"(,"recordedAt":"{}")", stamp(i, r + i % 1000));
    receipts += '}';
  }
  return fmt::format(
      R"({{"feeRule":2,"version":{},"mortgageYears":null,"commissionHistory":[],)"
      R"("id":"{}","propertyId":"{}","title":"{} · {} م²","type":"sale",)"
      R"("amount":"{}.000","period":"monthly","rate":"1","monthly":null,"months":1,)"
      R"("start":"2024-03-01","date":"2024-03-01","fee":"{}.000","buyer":"أحمد كريم",)"
      R"("phone":"07701234567","receipts":[{}],"returned":false}})",
      i % 3, id, property, district, 200 + i % 300, 100000000 + rng() % 900000000,
      1000000 + rng() % 1000000, receipts);
}

// Builds the database once per case; answers its path.
std::string prepare_database(bool upgrade) {
  const auto folder = std::filesystem::temp_directory_path() / "hesto-store-open-bench";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / (upgrade ? "upgrade.sqlite" : "steady.sqlite")).string();
  if (std::filesystem::exists(path)) return path;

  auto c = Connection::open(path + ".tmp");
  if (!c.ok()) return {};
  (void)c->execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF");
  const int version = upgrade ? 3 : 4;
  for (int n = 1; n <= version; ++n) (void)c->execute_batch(migration_sql(n));
  (void)c->execute_batch(fmt::format("PRAGMA user_version = {}; BEGIN", version));

  std::mt19937_64 rng(42);
  std::vector<std::string> property_ids;
  {
    auto ins = c->prepare(
        "INSERT INTO properties (id, version, specifications, offer, state, created_at, "
        "updated_at, owner_name, owner_phone, plot_key, sort_key) VALUES (?1, 1, ?2, ?3, ?4, ?5, "
        "?5, 'سعد علي', '07801112233', ?6, ?7)");
    for (int i = 0; i < kProperties; ++i) {
      const char* district = kDistricts[i % 8];
      std::string id = uuid_like(rng);
      std::string key = fmt::format("{}\x1f{}", 100 + i / 1000, i % 1000 + 1);
      // An older form of the key: leading zeros that normalising now drops.
      if (upgrade && i % 10 == 0) key = fmt::format("0{}\x1f" "00{}", 100 + i / 1000, i % 1000 + 1);
      (void)ins->bind_text(1, id);
      (void)ins->bind_text(2, specifications(rng, i, district));
      (void)ins->bind_text(3, R"({"transactionType":"sale","askingPrice":"150000000.000","rentPaymentPeriod":null})");
      (void)ins->bind_text(4, R"({"kind":"listed","marketStatus":"available"})");
      (void)ins->bind_text(5, stamp(i, i % 1000));
      (void)ins->bind_text(6, key);
      (void)ins->bind_int64(7, i + 1);
      (void)ins->execute();
      property_ids.push_back(std::move(id));
    }
  }
  {
    auto ins = c->prepare("INSERT INTO deals (id, property_id, data, sort_key) VALUES (?1, ?2, ?3, ?4)");
    auto audit = c->prepare(
        "INSERT INTO audit (at, action, entity, entity_id, detail) VALUES (?1, ?2, 'deal', ?3, '{}')");
    for (int i = 0; i < kDeals; ++i) {
      std::string id = uuid_like(rng);
      const bool stamped = !(upgrade && i % 10 == 0);
      const std::string data =
          deal_json(rng, id, property_ids[i % kProperties], kDistricts[i % 8], i, stamped);
      (void)ins->bind_text(1, id);
      (void)ins->bind_text(2, property_ids[i % kProperties]);
      (void)ins->bind_text(3, data);
      (void)ins->bind_int64(4, i + 1);
      (void)ins->execute();
      // The audit trail of the deal: its closing and its receipts.
      (void)audit->bind_text(1, stamp(i, 0));
      (void)audit->bind_text(2, "deal.close");
      (void)audit->bind_text(3, id);
      (void)audit->execute();
      for (size_t pos = data.find("\"amount\":\"", data.find("\"receipts\"")); pos != std::string::npos;
           pos = data.find("\"amount\":\"", pos + 1)) {
        (void)audit->bind_text(1, stamp(i, 1));
        (void)audit->bind_text(2, "receipt.create");
        (void)audit->execute();
      }
    }
  }
  (void)c->execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
  c = SqliteFailure{};  // close before the rename
  std::filesystem::rename(path + ".tmp", path);
  return path;
}

// The every-day open: the same file again and again (nothing to repair).
void BM_OpenStoreSteady(benchmark::State& state) {
  const std::string path = prepare_database(false);
  for (auto _ : state) {
    auto c = open_store(path);
    if (!c.ok()) {
      state.SkipWithError(c.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(c->raw());
  }
}

// The first open after an update: each iteration opens a fresh copy under a
// new name (rewriting one file over and over would measure the disk's
// write-back instead).
void BM_OpenStoreUpgrade(benchmark::State& state) {
  const std::string source = prepare_database(true);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string copy = fmt::format("{}.{}", source, round++);
    std::filesystem::copy_file(source, copy);
    state.ResumeTiming();
    {
      auto c = open_store(copy);
      if (!c.ok()) {
        state.SkipWithError(c.error().message.c_str());
        break;
      }
      benchmark::DoNotOptimize(c->raw());
    }
    state.PauseTiming();
    std::filesystem::remove(copy);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_OpenStoreSteady)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenStoreUpgrade)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace hesto
