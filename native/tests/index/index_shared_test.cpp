/*
 * Checks the state that indexing threads share: a status behind a lock that can be poisoned, flags
 * that stay readable regardless, and an emitter that passes named JSON events to a callback.
 */
#include "lib/index/index_shared.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/index/indexer.h"

namespace quillo::index {
namespace {

TEST(IndexSharedState, StatusReadsAsDefaultOnceItsLockIsPoisoned) {
  IndexShared shared("/tmp/x.sqlite", EventEmitter());
  {
    auto g = shared.status.lock();
    ASSERT_TRUE(g.ok());
    (*g)->indexing = true;
    (*g)->checked_files = 12;
    (*g)->errors.push_back("Could not read folder");
  }
  const IndexStatus copy = snapshot_index_status(shared);
  EXPECT_TRUE(copy.indexing);
  EXPECT_EQ(copy.checked_files, 12u);

  try {
    // The guard must live inside the try block: the exception destroys it during unwinding, and
    // that poisons the lock. The snapshot then gives a default status, with neither the 12 nor the
    // half-finished 13.
    auto g = shared.status.lock();
    (*g)->checked_files = 13;
    throw std::runtime_error("pass failed mid-update");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(snapshot_index_status(shared), IndexStatus{});
  // The other locks of the state are independent of this one.
  EXPECT_TRUE(shared.watcher.lock().ok());
  EXPECT_FALSE(shared.running.load());
  EXPECT_FALSE(shared.rerun.load());
}

TEST(EventEmitterTest, DeliversAndSwallowsFailures) {
  std::vector<std::string> seen;
  std::mutex seen_mutex;
  EventEmitter emitter([&](std::string_view event, const nlohmann::json& payload) {
    if (event == "bad name") throw std::invalid_argument("invalid event name");
    std::lock_guard lock(seen_mutex);
    seen.push_back(std::string(event) + " " + payload.dump());
  });
  std::thread other([&] { emitter.emit("index-updated", nullptr); });
  // Joining first fixes the order of the entries and lets the final comparison read `seen` without
  // its mutex.
  other.join();
  emitter.emit("bad name", nullptr);  // must not throw
  emitter.emit("index-status", nlohmann::json{{"indexing", false}, {"checked_files", 3}});
  // The rejected event leaves no entry, a nullptr payload dumps as "null", and nlohmann::json
  // sorts object keys, so "checked_files" precedes "indexing".
  EXPECT_EQ(seen,
            (std::vector<std::string>{"index-updated null",
                                      "index-status {\"checked_files\":3,\"indexing\":false}"}));
  EventEmitter().emit("index-updated", nullptr);  // a default emitter sends nothing
}

}  // namespace
}  // namespace quillo::index
