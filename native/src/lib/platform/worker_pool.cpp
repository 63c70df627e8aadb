#include "lib/platform/worker_pool.h"

#include <utility>

namespace quillo::platform {

WorkerPool::WorkerPool(unsigned max_threads, ThreadStarter start_thread)
    : max_threads_(max_threads), start_thread_(std::move(start_thread)) {}

WorkerPool::ThreadStarter WorkerPool::default_starter() {
  return [](std::function<void()> body) { return std::thread(std::move(body)); };
}

WorkerPool::~WorkerPool() {
  for (auto& t : threads_) t.detach();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
      threads_.reserve(threads_.size() + 1);  // so that a started thread is never dropped
      try {
        threads_.push_back(start_thread_([this] { work(); }));
      } catch (...) {
        // The caller hears of the failure and answers for the job; left queued, a busy worker
        // would still run it later, after that answer.
        jobs_.pop_back();
        throw;
      }
    }
  }
  ready_.notify_one();
}

std::size_t WorkerPool::thread_count() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return !jobs_.empty(); });
      --idle_;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace quillo::platform
