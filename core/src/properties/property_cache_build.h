// Reading the property cache ahead of need.
//
// A listing or search that finds the property cache absent (after the data
// are opened) or far behind the table (after a burst of saves) reads and
// folds every row itself, under the backend mutex, and every operation the
// page sends meanwhile waits. So the cache is read beforehand, off the mutex:
//
// 1. begin_property_cache_build, under the mutex: opens a read-only
//    connection of its own to the same database file and pins its snapshot
//    there, takes the changes recorded so far from the change tracking of
//    the Backend's connection, empties the cache and notes the read in
//    PropertySearchCache::ahead. The snapshot and the tracking now agree:
//    every later write is recorded by the tracking.
// 2. run_property_cache_build, without the mutex: reads and folds every row
//    of the snapshot into a cache of its own and hands it over
//    (PropertyCacheHandoff).
// 3. install_property_cache_build, under the mutex: puts that cache in place
//    and reads again the rows written since step 1 (install_read_ahead).
//    A refresh that needs the cache before this step waits for step 2 and
//    installs the read itself; this step then finds nothing left to do.
//
// PropertyCacheWorker decides when (poll); PropertyCacheThread runs it on a
// thread of its own until it is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/result.h"
#include "clock/clock.h"
#include "properties/property_search.h"
#include "store/sqlite_connection.h"

namespace hesto {

struct Backend;
class CommandService;

// One read ahead between its steps. Dropping it unread hands over nothing,
// so a refresh waiting for it goes on and reads the table itself.
struct PropertyCacheBuild {
  PropertyCacheBuild() = default;
  PropertyCacheBuild(PropertyCacheBuild&&) = default;
  PropertyCacheBuild& operator=(PropertyCacheBuild&&) = default;
  ~PropertyCacheBuild() {
    if (handoff) handoff->finish(nullptr);
  }

  std::uint64_t ticket = 0;
  // The read-only connection holding the snapshot (closed once read).
  std::optional<Connection> snapshot;
  // Where the read goes when done; shared with PropertySearchCache::ahead.
  std::shared_ptr<PropertyCacheHandoff> handoff;
};

// Step 1. None when the Backend's store has no database file of its own (an
// in-memory store). Failures (the file cannot be opened, the tracking cannot
// be read) are storage_error; the cache is then left as it was.
// Requires: the backend mutex is held.
Result<std::optional<PropertyCacheBuild>> begin_property_cache_build(Backend& backend);

// Step 2: reads every row of the snapshot, closes it and hands the read over.
// False when `stopped` answered true first (nothing read is kept). Failures
// are storage_error or validation_error, as for a refresh; nothing is handed
// over then either.
// Requires: the backend mutex is NOT needed; `build` is used by one thread.
Result<bool> run_property_cache_build(PropertyCacheBuild& build, const std::function<bool()>& stopped);

enum class PropertyCacheInstall {
  Installed,
  // Nothing put in place: a refresh installed the read already, a newer read
  // was begun, or install_read_ahead gave it up.
  Dropped,
};

// Step 3. Also the way to give up a build that was begun but not read whole
// (it is dropped and the cache stays absent for the next refresh). A failure
// while reading the written rows again leaves the cache absent
// (storage_error or validation_error).
// Requires: the backend mutex is held.
Result<PropertyCacheInstall> install_property_cache_build(Backend& backend, PropertyCacheBuild&& build);

// What one poll of the worker did.
enum class PropertyCachePoll {
  NotDue,     // before the next poll time
  Current,    // nothing to read ahead
  Waiting,    // behind, but rows are still being written
  Installed,  // read whole and installed
  Dropped,    // read, but given up at installation
  Stopped,    // the stop request ended the read
  Failed,     // a step failed; the next try waits kPropertyCacheRetryPause
};

// How often the worker looks at the change tracking.
inline constexpr std::chrono::milliseconds kPropertyCachePollInterval{100};
// How long the worker waits after a failed read before the next try.
inline constexpr std::chrono::seconds kPropertyCacheRetryPause{30};

// Decides when to read ahead: on its first poll when the cache is absent
// (right after the data were opened), and later whenever the cache is absent,
// its tracking missing, or more than kMostIncrementalChanges writes are
// waiting, once no row was written since the previous poll (a burst of saves
// is over). Time comes from the Backend's Clock.
class PropertyCacheWorker {
 public:
  // `service` must outlive the worker.
  explicit PropertyCacheWorker(CommandService& service);

  // Runs one poll when it is due, the whole read included. `stopped` is
  // passed to run_property_cache_build.
  PropertyCachePoll poll(const std::function<bool()>& stopped = {});
  Clock::MonotonicTime next_poll() const { return next_poll_; }
  const Clock& clock() const { return *clock_; }

 private:
  CommandService& service_;
  std::shared_ptr<const Clock> clock_;
  Clock::MonotonicTime next_poll_;
  // The pending writes seen by the previous poll (none: no tracking), and
  // whether there was a previous poll.
  std::optional<std::int64_t> last_pending_;
  bool polled_ = false;
  bool failing_ = false;
};

// The thread "hesto-props" that polls a PropertyCacheWorker. The destructor
// asks it to stop (a read in progress ends at its next row) and joins it.
class PropertyCacheThread {
 public:
  // `service` is kept alive by the thread.
  explicit PropertyCacheThread(std::shared_ptr<CommandService> service);
  ~PropertyCacheThread();
  PropertyCacheThread(const PropertyCacheThread&) = delete;
  PropertyCacheThread& operator=(const PropertyCacheThread&) = delete;

 private:
  void run();

  std::shared_ptr<CommandService> service_;
  PropertyCacheWorker worker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace hesto
