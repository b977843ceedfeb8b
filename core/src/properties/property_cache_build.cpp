#include "properties/property_cache_build.h"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "base/log_line.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "store/change_tracking.h"
#include "store/storage_error.h"

namespace hesto {
namespace {

// The file of the Backend's connection, or none for an in-memory store.
std::optional<std::string> database_file(Connection& connection) {
  const char* name = sqlite3_db_filename(connection.raw(), "main");
  if (name == nullptr || *name == '\0') return std::nullopt;
  return std::string(name);
}

// How long a reader waits for a write lock held elsewhere before it fails.
constexpr int kSnapshotBusyMilliseconds = 5000;

}  // namespace

Result<std::optional<PropertyCacheBuild>> begin_property_cache_build(Backend& backend) {
  const std::optional<std::string> file = database_file(backend.store);
  if (!file) return std::optional<PropertyCacheBuild>();
  // Never created: "ro" fails on a missing file instead of making an empty one.
  HESTO_STORE_TRY_ASSIGN(Connection snapshot, Connection::open(sqlite_file_uri(*file, "ro")));
  sqlite3_busy_timeout(snapshot.raw(), kSnapshotBusyMilliseconds);
  // The first read of the transaction fixes the snapshot, now, while no write
  // of the Backend's connection can come between it and the tracking below.
  HESTO_STORE_TRY(snapshot.execute_batch("BEGIN; SELECT sort_key FROM properties LIMIT 1;"));
  HESTO_TRY(track_table_changes(backend.store, "properties", "property"));
  PropertySearchCache& cache = property_search_cache(backend);
  // The changes just taken are in the snapshot. Until the read is installed
  // the cache holds no rows, and whoever needs it waits for the read.
  cache.rows.reset();
  reindex_search_cache(cache);
  PropertyCacheBuild build;
  build.ticket = ++cache.builds_started;
  build.snapshot = std::move(snapshot);
  build.handoff = std::make_shared<PropertyCacheHandoff>();
  cache.ahead = PropertySearchCache::BuildAhead{.ticket = build.ticket, .handoff = build.handoff};
  return std::optional<PropertyCacheBuild>(std::move(build));
}

Result<bool> run_property_cache_build(PropertyCacheBuild& build, const std::function<bool()>& stopped) {
  auto read = std::make_unique<PropertySearchCache>();
  Result<bool> whole = false;
  if (build.snapshot) whole = read_whole_property_cache(*build.snapshot, *read, stopped);
  build.snapshot.reset();  // ends the read transaction
  if (build.handoff) build.handoff->finish(whole.ok() && whole.value() ? std::move(read) : nullptr);
  return whole;
}

Result<PropertyCacheInstall> install_property_cache_build(Backend& backend, PropertyCacheBuild&& build) {
  PropertySearchCache& cache = property_search_cache(backend);
  build.snapshot.reset();
  std::unique_ptr<PropertySearchCache> read;
  if (build.handoff) {
    build.handoff->finish(nullptr);  // nothing more comes when it was not read
    read = build.handoff->wait_and_take();
  }
  if (!cache.ahead || cache.ahead->ticket != build.ticket) return PropertyCacheInstall::Dropped;
  HESTO_TRY_ASSIGN(const bool installed, install_read_ahead(backend.store, cache, std::move(read)));
  return installed ? PropertyCacheInstall::Installed : PropertyCacheInstall::Dropped;
}

// ---------------------------------------------------------------- the worker

PropertyCacheWorker::PropertyCacheWorker(CommandService& service) : service_(service) {
  clock_ = service_.with_backend([](Backend& backend) { return backend.clock; });
  next_poll_ = clock_->monotonic_now();
}

PropertyCachePoll PropertyCacheWorker::poll(const std::function<bool()>& stopped) {
  if (clock_->monotonic_now() < next_poll_) return PropertyCachePoll::NotDue;
  next_poll_ = clock_->monotonic_now() + kPropertyCachePollInterval;
  std::optional<CoreError> failure;
  const auto fail = [&](CoreError error) {
    failure = std::move(error);
    return PropertyCachePoll::Failed;
  };
  PropertyCachePoll outcome = [&]() -> PropertyCachePoll {
    std::optional<PropertyCacheBuild> build;
    PropertyCachePoll decided = PropertyCachePoll::Current;
    service_.with_backend([&](Backend& backend) {
      if (backend.restore_failed) return;
      auto pending = pending_table_changes(backend.store, "property");
      if (!pending.ok()) {
        decided = fail(std::move(pending).error());
        return;
      }
      const bool quiet = !polled_ || pending.value() == last_pending_;
      polled_ = true;
      last_pending_ = pending.value();
      const PropertySearchCache& cache = property_search_cache(backend);
      const bool behind = !cache.rows || !pending.value() ||
                          *pending.value() > static_cast<std::int64_t>(kMostIncrementalChanges);
      if (!behind) return;
      if (!quiet) {
        decided = PropertyCachePoll::Waiting;
        return;
      }
      auto begun = begin_property_cache_build(backend);
      if (!begun.ok()) {
        decided = fail(std::move(begun).error());
        return;
      }
      build = std::move(begun).value();
    });
    if (!build) return decided;
    auto read = run_property_cache_build(*build, stopped);
    if (!read.ok()) fail(std::move(read).error());
    Result<PropertyCacheInstall> installed = service_.with_backend(
        [&](Backend& backend) { return install_property_cache_build(backend, std::move(*build)); });
    // The tracking was emptied by the steps: the next poll compares with that.
    last_pending_ = 0;
    if (failure) return PropertyCachePoll::Failed;
    if (!read.value()) return PropertyCachePoll::Stopped;
    if (!installed.ok()) return fail(std::move(installed).error());
    return installed.value() == PropertyCacheInstall::Installed ? PropertyCachePoll::Installed
                                                                : PropertyCachePoll::Dropped;
  }();
  if (failure) {
    next_poll_ = clock_->monotonic_now() + kPropertyCacheRetryPause;
    // One line per run of failures.
    if (!failing_)
      write_log_line(LogLevel::WARN, fmt::format("the property list could not be read ahead: {}", failure->code));
    failing_ = true;
  } else if (outcome == PropertyCachePoll::Installed) {
    failing_ = false;
  }
  return outcome;
}

PropertyCacheThread::PropertyCacheThread(std::shared_ptr<CommandService> service)
    : service_(std::move(service)), worker_(*service_) {
  thread_ = std::thread([this] { run(); });
}

PropertyCacheThread::~PropertyCacheThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PropertyCacheThread::run() {
  pthread_setname_np(pthread_self(), "hesto-props");
  const std::function<bool()> stopped = [this] { return stop_.load(std::memory_order_relaxed); };
  std::unique_lock lock(mutex_);
  while (!stop_) {
    lock.unlock();
    try {
      worker_.poll(stopped);
    } catch (const std::exception&) {
      // The reads answer their failures as values; anything else (memory)
      // only ends this poll, and the cache is then read by the next refresh.
    }
    lock.lock();
    const auto wait = worker_.next_poll() - worker_.clock().monotonic_now();
    wake_.wait_for(lock,
                   std::clamp<std::chrono::nanoseconds>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait),
                                                        std::chrono::milliseconds(10), std::chrono::seconds(1)),
                   [this] { return stop_.load(); });
  }
}

}  // namespace hesto
