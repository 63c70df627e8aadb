// A pool of threads for jobs that block: on the network, on the disk, on a lock.
//
// A job never queues behind busy workers while the pool is below its bound: when every worker
// is taken, a new one starts. At the bound, jobs wait their turn in the order they were posted.
// Workers are never joined. The program ends with _exit while a worker may still be blocked
// inside its job, so the pool detaches them rather than hold up anything on its way out; a pool
// must therefore outlive every job posted to it (the shell's lives until the process ends).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillo::platform {

class WorkerPool {
 public:
  // Starts one worker thread running `body`; tests put one here that refuses, as the system may.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  explicit WorkerPool(unsigned max_threads, ThreadStarter start_thread = default_starter());
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a worker. Never blocks on the job; any thread. When the worker it needs cannot
  // be started, `job` is dropped unrun and the starter's error (std::system_error) is thrown, so
  // a caller that answers the failure is never followed by the job running after all.
  void post(std::function<void()> job);

  // How many workers have started so far (never more than the bound).
  std::size_t thread_count();

 private:
  static ThreadStarter default_starter();
  void work();

  const unsigned max_threads_;
  const ThreadStarter start_thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
};

}  // namespace quillo::platform
