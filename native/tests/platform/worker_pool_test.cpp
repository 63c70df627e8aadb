// The worker pool: a blocked job never holds up another while the pool is below its bound, and
// jobs past the bound wait, then run in the order they were posted.
#include "lib/platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <semaphore>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quillo::platform {
namespace {

using namespace std::chrono_literals;

// Workers are detached and may still wait on the pool when a test ends, so every pool and
// everything its jobs touch lives until the process ends, as the shell's pool does. The tests'
// own waits are bounded only so that a hang fails instead of blocking.
template <typename T, typename... Args>
T& lasting(Args&&... args) {
  return *new T(std::forward<Args>(args)...);
}

TEST(WorkerPool, BlockedJobsDoNotHoldUpOthersBelowTheBound) {
  // Each job waits until all have started: that only ends if every job got a worker of its own.
  constexpr int kJobs = 5;
  static WorkerPool& pool = lasting<WorkerPool>(8u);
  static std::latch& all_started = lasting<std::latch>(kJobs);
  static std::counting_semaphore<>& finished = lasting<std::counting_semaphore<>>(0);
  for (int i = 0; i < kJobs; ++i) {
    pool.post([] {
      all_started.arrive_and_wait();
      finished.release();
    });
  }
  for (int i = 0; i < kJobs; ++i) ASSERT_TRUE(finished.try_acquire_for(30s)) << "job " << i;
  EXPECT_EQ(pool.thread_count(), static_cast<std::size_t>(kJobs));
}

TEST(WorkerPool, JobsPastTheBoundWaitTheirTurnInOrder) {
  static WorkerPool& pool = lasting<WorkerPool>(1u);
  static std::counting_semaphore<>& started = lasting<std::counting_semaphore<>>(0);
  static std::latch& gate = lasting<std::latch>(1);
  static std::counting_semaphore<>& done = lasting<std::counting_semaphore<>>(0);
  static std::mutex& order_mutex = lasting<std::mutex>();
  static std::vector<std::string>& order = lasting<std::vector<std::string>>();
  pool.post([] {
    started.release();
    gate.wait();
  });
  ASSERT_TRUE(started.try_acquire_for(30s));
  for (const char* name : {"first", "second", "third"}) {
    pool.post([name] {
      {
        std::lock_guard lock(order_mutex);
        order.push_back(name);
      }
      done.release();
    });
  }
  EXPECT_EQ(pool.thread_count(), 1u);
  gate.count_down();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(done.try_acquire_for(30s)) << "job " << i;
  std::lock_guard lock(order_mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(WorkerPool, AJobWhoseWorkerCannotStartIsDroppedAndNeverRunsLater) {
  // One worker starts; every later start is refused, as the system does past its thread limit.
  static std::atomic<int>& starts = lasting<std::atomic<int>>(0);
  static WorkerPool& pool = lasting<WorkerPool>(2u, [](std::function<void()> body) {
    if (starts.fetch_add(1) > 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  });
  static std::latch& gate = lasting<std::latch>(1);
  static std::counting_semaphore<>& busy_done = lasting<std::counting_semaphore<>>(0);
  static std::atomic<bool>& refused_ran = lasting<std::atomic<bool>>(false);
  static std::counting_semaphore<>& last_done = lasting<std::counting_semaphore<>>(0);

  pool.post([] {
    gate.wait();
    busy_done.release();
  });
  EXPECT_THROW(pool.post([] { refused_ran = true; }), std::system_error);
  gate.count_down();
  ASSERT_TRUE(busy_done.try_acquire_for(30s));

  // Once the one worker waits again the next job needs no new thread; it runs on that worker,
  // which would have taken the refused job first had it stayed queued.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool posted = false;
  while (!posted && std::chrono::steady_clock::now() < deadline) {
    try {
      pool.post([] { last_done.release(); });
      posted = true;
    } catch (const std::system_error&) {
      std::this_thread::sleep_for(5ms);
    }
  }
  ASSERT_TRUE(posted);
  ASSERT_TRUE(last_done.try_acquire_for(30s));
  EXPECT_FALSE(refused_ran);
  EXPECT_EQ(pool.thread_count(), 1u);
}

}  // namespace
}  // namespace quillo::platform
