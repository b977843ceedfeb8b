/*
 * Runs submitted jobs on detached threads that share one locked queue, oldest job first.
 */
#include "worker_pool.h"

#include <thread>

namespace hesto {

WorkerPool::WorkerPool(size_t threads) {
  for (size_t i = 0; i < threads; ++i) std::thread([this] { run(); }).detach();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Called with the lock released, so a long job holds up neither submit() nor other workers.
    job();
  }
}

}  // namespace hesto
