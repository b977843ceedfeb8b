// Reading the property cache ahead of need: the installed cache must be the
// one a listing would have read itself, whatever was written meanwhile.
#include "properties/property_cache_build.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "properties/property_listings.h"
#include "service/backend.h"
#include "testing/backend_harness.h"

namespace hesto {
namespace {

using testing::BackendHarness;

class PropertyCacheBuildTest : public ::testing::Test {
public:
  void SetUp() override {
    harness_.unlock_session();
    for (int i = 0; i < 12; ++i) ids_.push_back(save(i));
    ASSERT_TRUE(harness_.call("property_archive", fmt::format(R"({{"id":"{}","reason":"بيع"}})", ids_[3])).ok());
  }

  // Saves property `n` (new when `id` is empty) and answers its id.
  // `owner` names the property whose owner fields are saved (n by default).
  std::string save(int n, const std::string& id = "", int version = 0, int owner = -1) {
    if (owner < 0) owner = n;
    const std::string input = fmt::format(
        R"({{"specifications":{{"propertyType":"{}","district":"حي {}","areaSqm":"{}","plotNumber":"{}/{}",)"
        R"("landmark":"قرب الجامع {}"}},"offer":{{"transactionType":"{}","askingPrice":"{}000"{}}},)"
        R"("ownerName":"مالك {}","ownerPhone":"0770{:07d}"{}}})",
        kTypes[n % 5], n % 3, 100 + n, n, n % 4, n, n % 2 ? "rent" : "sale", 150 + n,
        n % 2 ? R"(,"rentPaymentPeriod":"monthly")" : "", owner, owner,
        id.empty() ? std::string() : fmt::format(R"(,"expectedVersion":{})", version));
    const std::string payload = id.empty() ? fmt::format(R"({{"input":{}}})", input)
                                           : fmt::format(R"({{"id":"{}","input":{}}})", id, input);
    auto saved = harness_.call("property_save", payload);
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().code + " " + saved.error().message);
    return saved.ok() ? saved.value()["id"].get<std::string>() : "";
  }
  std::int64_t version_of(const std::string& id) {
    return harness_.query_int(fmt::format("SELECT version FROM properties WHERE id = '{}'", id));
  }
  void edit(int n, const std::string& id) {
    harness_.unlock_session({"owner:" + id, "prices:" + id});
    save(n + 100, id, static_cast<int>(version_of(id)), n);
  }

  template <class Fn>
  decltype(auto) locked(Fn&& fn) {
    return harness_.service().with_backend(std::forward<Fn>(fn));
  }

  PropertyCacheBuild begin() {
    return locked([](Backend& b) {
      auto build = begin_property_cache_build(b);
      EXPECT_TRUE(build.ok() && build.value());
      return std::move(*build.value());
    });
  }
  PropertyCacheInstall install(PropertyCacheBuild& build) {
    return locked([&](Backend& b) {
      auto installed = install_property_cache_build(b, std::move(build));
      EXPECT_TRUE(installed.ok());
      return installed.ok() ? installed.value() : PropertyCacheInstall::Dropped;
    });
  }
  bool cache_present() {
    return locked([](Backend& b) { return property_search_cache(b).rows.has_value(); });
  }

  // The cache as it stands (no refresh) against one read afresh from the
  // table: the same rows, records, sort keys and search entries in the same
  // order, and the same scan columns.
  void expect_cache_is_current() {
    locked([](Backend& b) {
      PropertySearchCache& cache = property_search_cache(b);
      ASSERT_TRUE(cache.rows.has_value());
      PropertySearchCache fresh;
      ASSERT_TRUE(read_whole_property_cache(b.store, fresh, {}).value());
      ASSERT_EQ(cache.rows->size(), fresh.rows->size());
      for (std::size_t i = 0; i < fresh.rows->size(); ++i) {
        const CachedProperty& have = *(*cache.rows)[i];
        const CachedProperty& want = *(*fresh.rows)[i];
        EXPECT_EQ(have.record, want.record) << i;
        EXPECT_EQ(have.sort_key, want.sort_key) << i;
        EXPECT_EQ(have.entry.search_text, want.entry.search_text) << i;
        EXPECT_EQ(have.entry.phone_form, want.entry.phone_form) << i;
        EXPECT_EQ(have.entry.plot_form, want.entry.plot_form) << i;
        EXPECT_EQ(have.entry.reference_code, want.entry.reference_code) << i;
        EXPECT_EQ(cache.texts.text(cache.slots[i]), fresh.texts.text(fresh.slots[i])) << i;
        EXPECT_EQ(cache.ids.text(cache.slots[i]), fresh.ids.text(fresh.slots[i])) << i;
        EXPECT_EQ(cache.phones.text(cache.slots[i]), fresh.phones.text(fresh.slots[i])) << i;
      }
    });
  }

  // The listing and a few searches as the operations answer them.
  std::vector<std::string> answers() {
    std::vector<std::string> out;
    auto listing = harness_.call("properties_list_compact");
    EXPECT_TRUE(listing.ok());
    out.push_back(write_reply_text(listing.value()));
    for (const char* search : {"", "قرب الجامع", "شقه", "للايجار", "07700000005", "3/3", "105 م²"}) {
      auto found = harness_.call("properties_search", fmt::format(R"({{"search":"{}"}})", search));
      EXPECT_TRUE(found.ok());
      out.push_back(write_reply_text(found.value()));
    }
    return out;
  }
  // The same answers from a cache read lazily by the operations themselves.
  std::vector<std::string> lazy_answers() {
    locked([](Backend& b) {
      PropertySearchCache& cache = property_search_cache(b);
      cache.rows.reset();
      reindex_search_cache(cache);
    });
    return answers();
  }

  static constexpr const char* kTypes[] = {"house", "apartment", "land", "shop", "building"};
  BackendHarness harness_;
  std::vector<std::string> ids_;
};

TEST_F(PropertyCacheBuildTest, InstalledCacheEqualsALazilyReadOne) {
  PropertyCacheBuild build = begin();
  EXPECT_FALSE(cache_present());  // until installed, a refresh reads afresh
  ASSERT_TRUE(run_property_cache_build(build, {}).value());
  EXPECT_FALSE(build.snapshot.has_value());  // the snapshot is let go once read
  EXPECT_EQ(install(build), PropertyCacheInstall::Installed);
  expect_cache_is_current();
  const std::vector<std::string> ahead = answers();
  EXPECT_EQ(ahead, lazy_answers());
  EXPECT_NE(ahead[0].find("قرب الجامع 11"), std::string::npos);
}

// Writes at each point of the read: every one shows in the installed cache.
TEST_F(PropertyCacheBuildTest, WritesRacingTheReadAreNotLost) {
  PropertyCacheBuild build = begin();
  const std::string added_early = save(20);  // after the snapshot, before the read
  edit(1, ids_[1]);
  ASSERT_TRUE(run_property_cache_build(build, {}).value());
  const std::string added_late = save(21);  // after the read, before the installation
  edit(2, ids_[2]);
  harness_.execute(fmt::format("DELETE FROM properties WHERE id = '{}'", ids_[5]));
  EXPECT_EQ(install(build), PropertyCacheInstall::Installed);
  expect_cache_is_current();
  locked([&](Backend& b) {
    const auto& rows = *property_search_cache(b).rows;
    ASSERT_EQ(rows.size(), 13u);  // 12 + 2 added - 1 removed
    EXPECT_EQ(rows[0]->record.id, added_late);
    EXPECT_EQ(rows[1]->record.id, added_early);
    EXPECT_EQ(property_search_cache(b).ahead, std::nullopt);
  });
  EXPECT_EQ(answers(), lazy_answers());
}

// A refresh that needs the cache once the read is done installs the read
// itself, with the rows written meanwhile; the reader then has nothing left
// to install.
TEST_F(PropertyCacheBuildTest, RefreshAfterTheReadInstallsIt) {
  PropertyCacheBuild build = begin();
  ASSERT_TRUE(run_property_cache_build(build, {}).value());
  edit(4, ids_[4]);
  ASSERT_TRUE(harness_.call("properties_search", R"({"search":"x"})").ok());
  locked([&](Backend& b) { EXPECT_EQ(property_search_cache(b).ahead, std::nullopt); });
  expect_cache_is_current();
  edit(6, ids_[6]);
  EXPECT_EQ(install(build), PropertyCacheInstall::Dropped);
  EXPECT_TRUE(cache_present());
  EXPECT_EQ(answers(), lazy_answers());
}

// A listing asked while the read runs waits for it rather than read the table
// a second time. To see which of the two it answered from, a row is written
// on a connection of the test's own after the snapshot was taken: the change
// tracking (which only sees the Backend's connection) never reports it, so
// only a second read of the table would show it.
TEST_F(PropertyCacheBuildTest, ListingDuringTheReadWaitsForIt) {
  PropertyCacheBuild build = begin();
  {
    auto other = Connection::open((harness_.data_dir() / "hesto.sqlite").string());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.value()
                    .execute_batch("UPDATE properties SET updated_at = '2099-01-01T00:00:00.000Z' WHERE id = '" + ids_[0] + "'")
                    .ok());
  }
  edit(8, ids_[8]);  // a tracked write meanwhile, read again at installation
  std::thread reader([&] { ASSERT_TRUE(run_property_cache_build(build, {}).value()); });
  auto listing = harness_.call("properties_list_compact");  // waits for the reader
  reader.join();
  ASSERT_TRUE(listing.ok());
  const std::string text = write_reply_text(listing.value());
  EXPECT_EQ(text.find("2099-01-01"), std::string::npos);
  EXPECT_NE(text.find("قرب الجامع 108"), std::string::npos);  // the edit
  EXPECT_EQ(install(build), PropertyCacheInstall::Dropped);
  const std::vector<std::string> lazy = lazy_answers();
  EXPECT_NE(lazy[0].find("2099-01-01"), std::string::npos);
}

TEST_F(PropertyCacheBuildTest, ReadGivenUpAfterManyWritesOrANewConnection) {
  const struct {
    const char* name;
    std::function<void(PropertyCacheBuildTest&)> meanwhile;
  } cases[] = {
      {"more writes than the cache takes one by one",
       [](PropertyCacheBuildTest& t) {
         for (int i = 0; i < 70; ++i) t.save(200 + i);
       }},
      {"a new connection",
       [](PropertyCacheBuildTest& t) {
         t.locked([](Backend& b) { ASSERT_TRUE(reopen_store(b).ok()); });
         t.save(300);
       }},
      {"a newer read begun", [](PropertyCacheBuildTest& t) { (void)t.begin(); }},
  };
  for (const auto& c : cases) {
    PropertyCacheBuild build = begin();
    ASSERT_TRUE(run_property_cache_build(build, {}).value()) << c.name;
    c.meanwhile(*this);
    EXPECT_EQ(install(build), PropertyCacheInstall::Dropped) << c.name;
    // Nothing stale was put in place: the cache is absent, and the next
    // listing reads the table itself.
    EXPECT_FALSE(cache_present()) << c.name;
    const std::vector<std::string> after = answers();
    EXPECT_EQ(after, lazy_answers()) << c.name;
  }
}

TEST_F(PropertyCacheBuildTest, StopEndsTheReadAndLeavesTheCacheToTheNextRefresh) {
  PropertyCacheBuild build = begin();
  int rows_read = 0;
  auto read = run_property_cache_build(build, [&] { return ++rows_read > 5; });
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read.value());
  EXPECT_EQ(rows_read, 6);
  EXPECT_EQ(install(build), PropertyCacheInstall::Dropped);
  locked([](Backend& b) { EXPECT_EQ(property_search_cache(b).ahead, std::nullopt); });
  EXPECT_FALSE(cache_present());
  EXPECT_EQ(answers(), lazy_answers());
}

TEST_F(PropertyCacheBuildTest, InMemoryStoreIsNotReadAhead) {
  locked([](Backend& b) {
    ASSERT_TRUE(open_memory_store(b).ok());
    auto build = begin_property_cache_build(b);
    ASSERT_TRUE(build.ok());
    EXPECT_FALSE(build.value().has_value());
  });
}

// The worker's schedule, driven by the fake clock.
TEST_F(PropertyCacheBuildTest, WorkerReadsAtStartAndAfterABurstOnceQuiet) {
  lazy_answers();  // a listing filled the cache; the worker starts fresh below
  locked([](Backend& b) {
    ASSERT_TRUE(reopen_store(b).ok());  // as at start-up: no tracking yet
    property_search_cache(b).rows.reset();
  });
  PropertyCacheWorker worker(harness_.service());
  const auto tick = [&] { harness_.clock().advance(kPropertyCachePollInterval); };
  EXPECT_EQ(worker.poll(), PropertyCachePoll::Installed);  // at once, without waiting
  expect_cache_is_current();
  EXPECT_EQ(worker.poll(), PropertyCachePoll::NotDue);
  tick();
  EXPECT_EQ(worker.poll(), PropertyCachePoll::Current);
  // A few writes are left to the next refresh, which takes them one by one.
  edit(7, ids_[7]);
  tick();
  EXPECT_EQ(worker.poll(), PropertyCachePoll::Current);
  // A burst: nothing is read while rows are still being written.
  for (int i = 0; i < 80; ++i) save(400 + i);
  tick();
  EXPECT_EQ(worker.poll(), PropertyCachePoll::Waiting);
  for (int i = 0; i < 40; ++i) save(500 + i);
  tick();
  EXPECT_EQ(worker.poll(), PropertyCachePoll::Waiting);
  tick();
  EXPECT_EQ(worker.poll(), PropertyCachePoll::Installed);
  expect_cache_is_current();
  tick();
  EXPECT_EQ(worker.poll(), PropertyCachePoll::Current);
  EXPECT_EQ(answers(), lazy_answers());
}

TEST_F(PropertyCacheBuildTest, WorkerWaitsAfterAFailure) {
  PropertyCacheWorker worker(harness_.service());
  harness_.execute(fmt::format("UPDATE properties SET offer = '{{' WHERE id = '{}'", ids_[0]));
  locked([](Backend& b) { property_search_cache(b).rows.reset(); });
  EXPECT_EQ(worker.poll(), PropertyCachePoll::Failed);
  EXPECT_FALSE(cache_present());
  harness_.clock().advance(kPropertyCachePollInterval);
  EXPECT_EQ(worker.poll(), PropertyCachePoll::NotDue);
  harness_.clock().advance(kPropertyCacheRetryPause);
  EXPECT_EQ(worker.poll(), PropertyCachePoll::Failed);
}

// The thread stops and is joined at any point of its work; afterwards the
// cache is either installed and current or left to the next refresh.
TEST_F(PropertyCacheBuildTest, ThreadStopsCleanlyWhateverItIsDoing) {
  for (int i = 0; i < 200; ++i) save(600 + i);
  const std::shared_ptr<CommandService> service(std::shared_ptr<void>(), &harness_.service());
  for (int round = 0; round < 5; ++round) {
    locked([](Backend& b) { property_search_cache(b).rows.reset(); });
    { PropertyCacheThread thread(service); }
    locked([](Backend& b) { EXPECT_EQ(property_search_cache(b).ahead, std::nullopt); });
    if (cache_present()) expect_cache_is_current();
    EXPECT_EQ(answers(), lazy_answers());
  }
}

}  // namespace
}  // namespace hesto
