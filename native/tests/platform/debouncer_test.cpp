#include "lib/platform/debouncer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace quillo::platform {
namespace {

using namespace std::chrono_literals;
using Clock = DebounceClock;

struct Step {
  std::chrono::milliseconds at;
  std::vector<std::string> changes;  // recorded at `at`, before the due paths are taken
  std::vector<DebouncedEvent> due;   // expected at `at` (compared as a set)
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

std::vector<DebouncedEvent> sorted(std::vector<DebouncedEvent> v) {
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return v;
}

TEST(DebounceQueue, ReportsQuietPathsAndKeepsChangingOnesFlowing) {
  const auto Q = DebouncedKind::kQuiet;
  const auto C = DebouncedKind::kContinuing;
  const std::vector<Scenario> scenarios = {
      {"one change is reported once, 1.5 s later",
       {{0ms, {"a"}, {}}, {1499ms, {}, {}}, {1500ms, {}, {{"a", Q}}}, {5000ms, {}, {}}}},
      {"repeated changes within a burst count once",
       {{0ms, {"a", "a", "a"}, {}}, {1500ms, {}, {{"a", Q}}}}},
      {"a second change is reported after the first is due, then once quiet",
       {{0ms, {"a"}, {}},
        {1000ms, {"a"}, {}},
        {1500ms, {}, {{"a", C}}},
        {2499ms, {}, {}},
        {2500ms, {}, {{"a", Q}}},
        {9000ms, {}, {}}}},
      {"a path that never rests is reported every 1.5 s",
       {{0ms, {"a"}, {}},
        {500ms, {"a"}, {}},
        {1000ms, {"a"}, {}},
        {1500ms, {"a"}, {{"a", C}}},
        {2000ms, {"a"}, {}},
        {2500ms, {"a"}, {}},
        {3000ms, {"a"}, {{"a", C}}},
        {3500ms, {"a"}, {}},
        {4500ms, {}, {{"a", C}}},
        {5000ms, {}, {{"a", Q}}}}},
      {"paths fall due independently, several in one batch",
       {{0ms, {"a", "b"}, {}},
        {700ms, {"c"}, {}},
        {1500ms, {}, {{"a", Q}, {"b", Q}}},
        {2199ms, {}, {}},
        {2200ms, {}, {{"c", Q}}}}},
      {"a path changed again after its report starts afresh",
       {{0ms, {"a"}, {}}, {1500ms, {}, {{"a", Q}}}, {1600ms, {"a"}, {}}, {3100ms, {}, {{"a", Q}}}}},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    DebounceQueue q(1500ms);
    const Clock::time_point t0{};
    for (const auto& step : s.steps) {
      SCOPED_TRACE(step.at.count());
      for (const auto& p : step.changes) q.record(p, t0 + step.at);
      EXPECT_EQ(sorted(q.take_due(t0 + step.at)), sorted(step.due));
    }
    EXPECT_TRUE(q.empty());
  }
}

TEST(DebounceQueue, NextDueIsTheEarliestDeadline) {
  DebounceQueue q(1500ms);
  const Clock::time_point t0{};
  EXPECT_FALSE(q.next_due().has_value());
  q.record("a", t0 + 200ms);
  q.record("b", t0 + 100ms);
  EXPECT_EQ(q.next_due(), t0 + 1600ms);
  q.record("b", t0 + 1000ms);  // still due by 1.6 s: it has been changing since 0.1 s
  EXPECT_EQ(q.next_due(), t0 + 1600ms);
  EXPECT_EQ(q.take_due(t0 + 1600ms).size(), 1u);  // b continuing
  EXPECT_EQ(q.next_due(), t0 + 1700ms);           // a, quiet
}

// A clock the test moves by hand: the debouncer's thread reads it, so time passes only when the
// test says so.
class FakeClock {
 public:
  Clock::time_point now() {
    std::lock_guard lock(m_);
    return now_;
  }
  void advance(Clock::duration d) {
    std::lock_guard lock(m_);
    now_ += d;
  }

 private:
  std::mutex m_;
  Clock::time_point now_{};
};

class Collector {
 public:
  void operator()(const DebounceDelivery& d) {
    std::lock_guard lock(m_);
    if (d.ok()) {
      for (const auto& e : d.value()) paths_.insert(e.path);
    }
    cv_.notify_all();
  }
  bool wait_for(const std::string& path, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return paths_.count(path) != 0; });
  }
  bool has(const std::string& path) {
    std::lock_guard lock(m_);
    return paths_.count(path) != 0;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> paths_;
};

// A new empty folder under the system's temporary folder; the test removes it.
std::string make_temp_folder() {
  std::string templ = (std::filesystem::temp_directory_path() / "quillo-deb-XXXXXX").string();
  return mkdtemp(templ.data());
}

TEST(Debouncer, DeliversANotifiedChangeOnlyOnceItsClockSaysItIsDue) {
  namespace fs = std::filesystem;
  const std::string root = make_temp_folder();

  auto clock = std::make_shared<FakeClock>();
  auto collector = std::make_shared<Collector>();
  DebouncerOptions options;
  options.clock = [clock] { return clock->now(); };
  auto debouncer =
      Debouncer::create(options, [collector](const DebounceDelivery& d) { (*collector)(d); });
  ASSERT_TRUE(debouncer.ok()) << debouncer.error_text();
  ASSERT_TRUE((*debouncer)->watch(root).ok());

  const std::string file = root + "/note.txt";
  std::ofstream(file) << "hello";
  // The event is read at once, but the fake clock stands still: nothing may be delivered. The
  // thread polls with a timeout computed from the fake clock (1.5 s), so give it one round.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(collector->has(file));
  clock->advance(1500ms);
  EXPECT_TRUE(collector->wait_for(file));

  debouncer.value().reset();
  fs::remove_all(root);
}

// The reading thread drains the system's queue while a batch is being handled: more changes
// than the system queues, made while the handler is busy, are all delivered, none lost.
TEST(Debouncer, ReadsOnWhileABatchIsHandled) {
  namespace fs = std::filesystem;
  const std::string root = make_temp_folder();
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  size_t limit = 16384;
  limit_file >> limit;

  std::mutex m;
  std::condition_variable cv;
  bool in_handler = false;
  bool release = false;
  bool lost = false;
  std::set<std::string> seen;
  DebouncerOptions options;
  options.quiet = 50ms;
  auto debouncer = Debouncer::create(options, [&](const DebounceDelivery& d) {
    std::unique_lock lock(m);
    if (!d.ok()) {
      lost = true;
    } else {
      for (const auto& e : d.value()) seen.insert(e.path);
    }
    in_handler = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  ASSERT_TRUE(debouncer.ok()) << debouncer.error_text();
  ASSERT_TRUE((*debouncer)->watch(root).ok());
  std::ofstream(root + "/first") << "x";
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return in_handler; }));
  }
  const size_t files = limit + limit / 2;
  for (size_t i = 0; i < files; ++i) std::ofstream(root + "/f" + std::to_string(i));
  {
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  }
  const auto all_seen = [&] { return seen.size() >= files + 1 || lost; };
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 120s, all_seen)) << seen.size() << " of " << files + 1;
    EXPECT_FALSE(lost);
  }
  debouncer.value().reset();
  fs::remove_all(root);
}

// Past the bound the handler is told that events were lost, and what waited then is dropped
// (whoever is told reads every folder again); what changes after that waits again and can be
// taken over by another debouncer.
TEST(Debouncer, ChangesPastTheBoundAreReportedLostAndWhatWaitsCanBeTakenOver) {
  namespace fs = std::filesystem;
  const std::string root = make_temp_folder();
  auto clock = std::make_shared<FakeClock>();  // stands still: nothing falls due
  std::atomic<int> lost{0};
  std::atomic<bool> busy{false};
  std::mutex delivered_mutex;
  std::vector<std::string> delivered;
  DebouncerOptions options;
  options.clock = [clock] { return clock->now(); };
  options.max_waiting = 10;
  options.on_busy = [&](bool b) { busy.store(b); };
  auto debouncer = Debouncer::create(options, [&](const DebounceDelivery& d) {
    if (!d.ok()) {
      ++lost;
      return;
    }
    std::lock_guard lock(delivered_mutex);
    for (const auto& event : d.value()) delivered.push_back(event.path);
  });
  ASSERT_TRUE(debouncer.ok());
  ASSERT_TRUE((*debouncer)->watch(root).ok());
  for (int i = 0; i < 5; ++i) std::ofstream(root + "/a" + std::to_string(i));
  for (int i = 0; i < 1200 && lost.load() == 0; ++i) {
    if (i == 20) {
      for (int j = 0; j < 30; ++j) std::ofstream(root + "/b" + std::to_string(j));
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(lost.load(), 1);
  // Events of the burst read after the loss wait again, as any later change does; the clock is
  // moved on until they have been delivered. What waited when the loss was found never is.
  for (int i = 0; i < 1200 && busy.load(); ++i) {
    clock->advance(2s);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(busy.load()) << "changes still wait after the clock passed their quiet time";
  {
    std::lock_guard lock(delivered_mutex);
    for (int i = 0; i < 5; ++i) {
      const std::string early = root + "/a" + std::to_string(i);
      EXPECT_EQ(std::find(delivered.begin(), delivered.end(), early), delivered.end())
          << early << " waited when events were lost and was delivered all the same";
    }
  }
  std::ofstream(root + "/c0") << "x";
  for (int i = 0; i < 1200 && !busy.load(); ++i) std::this_thread::sleep_for(50ms);
  const WaitingChanges left = (*debouncer)->stop();
  EXPECT_FALSE(left.lost);
  EXPECT_NE(std::find(left.paths.begin(), left.paths.end(), root + "/c0"), left.paths.end());
  EXPECT_EQ(std::find(left.paths.begin(), left.paths.end(), root + "/a0"), left.paths.end());

  auto collector = std::make_shared<Collector>();
  DebouncerOptions quick;
  quick.quiet = 10ms;
  auto next = Debouncer::create(quick, [collector](const DebounceDelivery& d) { (*collector)(d); });
  ASSERT_TRUE(next.ok());
  (*next)->adopt(left);
  EXPECT_TRUE(collector->wait_for(root + "/c0", 60s));
  next.value().reset();
  debouncer.value().reset();
  fs::remove_all(root);
}

// Paths the handler hands back wait while hold_again answers true, and are delivered again
// once it answers false.
TEST(Debouncer, PathsHandedBackAreDeliveredAgainOnceNoLongerHeld) {
  namespace fs = std::filesystem;
  const std::string root = make_temp_folder();
  std::atomic<bool> hold{true};
  std::atomic<int> deliveries{0};
  DebouncerOptions options;
  options.quiet = 10ms;
  options.hold_again = [&] { return hold.load(); };
  Debouncer* self = nullptr;
  auto debouncer = Debouncer::create(options, [&](const DebounceDelivery& d) {
    if (!d.ok()) return;
    for (const auto& e : d.value()) {
      if (e.path != root + "/x") continue;
      if (deliveries.fetch_add(1) == 0) self->deliver_again({e.path});
    }
  });
  ASSERT_TRUE(debouncer.ok());
  self = debouncer->get();
  ASSERT_TRUE((*debouncer)->watch(root).ok());
  // Written elsewhere and moved in: one event. Written in place, the creation and the write are
  // two, and on a busy machine they can come more than the quiet time apart and be delivered
  // as two changes, which would read here as a delivery while held.
  const std::string staging = make_temp_folder();
  std::ofstream(staging + "/x") << "x";
  fs::rename(staging + "/x", root + "/x");
  for (int i = 0; i < 1200 && deliveries.load() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(deliveries.load(), 1);
  std::this_thread::sleep_for(300ms);  // held: a delivery here would be too early
  EXPECT_EQ(deliveries.load(), 1);
  hold.store(false);
  for (int i = 0; i < 1200 && deliveries.load() < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(deliveries.load(), 2);
  debouncer.value().reset();
  fs::remove_all(root);
  fs::remove_all(staging);
}

}  // namespace
}  // namespace quillo::platform
