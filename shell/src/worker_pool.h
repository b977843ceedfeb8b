// A fixed set of worker threads for app commands, so that no operation and no
// wait for a dialog ever runs on the GTK main thread.
//
// The threads live until the process ends: the pool is never destroyed and
// nothing is joined at exit (the process may stop at any moment).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace hesto {

class WorkerPool {
 public:
  // Starts `threads` detached workers. The pool must outlive them: create it
  // once and never destroy it (e.g. with `new` or as a leaked static).
  explicit WorkerPool(size_t threads);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues one job; a free worker runs it. Jobs must not throw.
  void submit(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
};

}  // namespace hesto
