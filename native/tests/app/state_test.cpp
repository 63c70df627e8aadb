/*
 * Checks when a PoisonMutex becomes poisoned and what later callers then get, first on a bare
 * mutex around an int and last on the database lock inside AppState. A task takes a guard and
 * either leaves its scope normally or is thrown out of it; the next lock() then yields a guard or
 * an error. The last test carries that error through a lambda shaped like a command and shows that
 * the index state beside the connection can still be read.
 */
#include "lib/app/state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "index/temp_dir.h"
#include "lib/index/indexer.h"

namespace quillo::app {
namespace {

using platform::kPoisonedLockText;
using platform::PoisonMutex;

TEST(PoisonMutex, OnlyAFailureInsideThePoisonsIt) {
  struct Case {
    const char* what;
    std::function<void(PoisonMutex<int>&)> task;
    bool poisoned;
  };
  const Case cases[] = {
      {"a task that ends normally",
       [](PoisonMutex<int>& m) {
         auto g = m.lock();
         **g = 7;
       },
       false},
      {"a task that throws while holding the lock",
       [](PoisonMutex<int>& m) {
         try {
           auto g = m.lock();
           **g = 7;
           throw std::runtime_error("task failed");
         } catch (const std::runtime_error&) {
         }
       },
       true},
      {"an exception thrown and caught inside the holder",
       [](PoisonMutex<int>& m) {
         auto g = m.lock();
         try {
           throw std::runtime_error("handled");
         } catch (const std::runtime_error&) {
         }
       },
       false},
      {"a lock taken and released during the unwinding of an earlier failure",
       [](PoisonMutex<int>& m) {
         // The guard here is made and destroyed while an earlier exception is already in flight.
         // Poisoning must therefore depend on a failure that began after the lock was taken;
         // asking merely whether an exception is in flight would poison this case wrongly.
         struct LocksOnUnwind {
           PoisonMutex<int>& m;
           ~LocksOnUnwind() { auto g = m.lock(); }
         };
         try {
           LocksOnUnwind cleanup{m};
           throw std::runtime_error("outside the lock");
         } catch (const std::runtime_error&) {
         }
       },
       false},
      {"a task that throws on another thread",
       [](PoisonMutex<int>& m) {
         // The catch sits inside the thread because an exception that leaves a thread function
         // ends the process. Unwinding destroys the guard before the catch runs, and join() makes
         // the result visible to the checks below.
         std::thread([&m] {
           try {
             auto g = m.lock();
             throw std::runtime_error("worker failed");
           } catch (const std::runtime_error&) {
           }
         }).join();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PoisonMutex<int> m(1);
    c.task(m);
    EXPECT_EQ(m.is_poisoned(), c.poisoned);
    auto again = m.lock();
    if (c.poisoned) {
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.error_text(), kPoisonedLockText);
    } else {
      ASSERT_TRUE(again.ok());
    }
  }
}

TEST(PoisonMutex, APoisonedLockIsReleasedForOthers) {
  PoisonMutex<int> m(0);
  m.mark_poisoned();
  EXPECT_FALSE(m.lock().ok());
  // The failed lock() held nothing: a second thread is not blocked by the first refusal.
  bool refused = false;
  std::thread([&] { refused = !m.lock().ok(); }).join();
  EXPECT_TRUE(refused);
}

TEST(PoisonMutex, GuardsSerialiseWriters) {
  PoisonMutex<int> m(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m] {
      for (int i = 0; i < 10'000; ++i) {
        auto g = m.lock();
        // The first star opens the lock result, the second the guard. Four threads add 10'000
        // each, so a single lost update would leave the sum below 40'000.
        ++**g;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(**m.lock(), 40'000);
}

TEST(AppStateTest, CommandsFindTheDatabaseLockPoisonedAfterAFailedTask) {
  quillo::testing::TempDir dir;
  const std::string db_path = dir.file("quillo.sqlite");
  auto conn = index::open_index_connection(db_path);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(index::ensure_schema(*conn).ok());
  auto shared = std::make_shared<index::IndexShared>(db_path, index::EventEmitter());
  AppState state(db_path, shared, std::move(*conn));

  // The shape of every command that works on the shared connection.
  auto dashboard = [&state]() -> Result<index::DashboardStats> {
    auto db = state.db.lock();
    if (!db.ok()) return db.error();
    return index::query_dashboard_stats(**db);
  };
  ASSERT_TRUE(dashboard().ok());

  try {
    // The guard is declared inside the try block, so the throw unwinds through it and poisons the
    // lock before dashboard() asks for it again.
    auto db = state.db.lock();
    ASSERT_TRUE(index::insert_scan_root(**db, "/data", 1).ok());
    throw std::runtime_error("command failed inside");
  } catch (const std::runtime_error&) {
  }
  auto refused = dashboard();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "poisoned lock: another task failed inside");
  EXPECT_EQ(state.index->db_path, db_path);
  EXPECT_EQ(index::snapshot_index_status(*state.index),
            index::IndexStatus{});  // not poisoned by db
}

}  // namespace
}  // namespace quillo::app
