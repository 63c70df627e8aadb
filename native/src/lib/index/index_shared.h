// Index state shared by the commands, the indexing thread and the folder watcher: IndexShared,
// with the watcher handle and the event emitter that background work reports through.
//
// Locks: IndexShared::status guards the index status (short reads and updates only);
// IndexShared::watch_notes the watcher's standing notes; IndexShared::watcher guards the current
// watcher. No code holds two of them at once, nor any with the commands' connection. Each is
// poisoned when a holder throws inside it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/index/records.h"
#include "lib/platform/debouncer.h"
#include "lib/platform/poison_mutex.h"

namespace quillo::index {

// A running folder watcher; destroying it stops the watching.
class Watcher {
 public:
  virtual ~Watcher() = default;
  // Stops the watching and returns the changes it had not handled yet, so that the watcher
  // put in its place handles them (adopt).
  virtual platform::WaitingChanges stop() { return {}; }
  virtual void adopt(const platform::WaitingChanges& changes) { (void)changes; }
};

// How the watcher runs. The defaults are the program's; tests shorten the times before they
// start a watcher.
struct WatchSettings {
  std::chrono::milliseconds quiet{1500};
  // How often folders that cannot be watched live, and vanished roots, are looked at again.
  std::chrono::milliseconds retry{10'000};
  std::function<bool()> hold_reading;  // see platform::DebouncerOptions
};

// Sends one named event with a JSON payload to every window of the page.
using EmitFunction = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// The event emitter that background work calls, from any thread. The function it wraps must
// only hand the event over (post it to the main loop) and never wait; failures are dropped,
// never reported to the caller. A default-made emitter sends nothing.
class EventEmitter {
 public:
  EventEmitter() = default;
  explicit EventEmitter(EmitFunction function);
  void emit(std::string_view event, const nlohmann::json& payload) const noexcept;

 private:
  std::shared_ptr<const EmitFunction> function_;
};

// Index state shared by the commands, the indexing thread and the watcher; held through a
// shared_ptr by the application state, each running indexing thread and each watcher's change
// handler.
struct IndexShared {
  IndexShared(std::string db_path, EventEmitter emitter)
      : db_path(std::move(db_path)), emitter(std::move(emitter)) {}

  // The database file that background work opens its own connections from.
  const std::string db_path;
  const EventEmitter emitter;
  platform::PoisonMutex<IndexStatus> status;
  // What the watcher cannot watch live ("Folder not found: ...", folders without a watch),
  // shown after the status's errors. Never held together with `status`.
  platform::PoisonMutex<std::vector<std::string>> watch_notes;
  // Watchers that have changes waiting or being written: the index is catching up.
  std::atomic<int> watchers_busy{0};
  WatchSettings watch_settings;
  // Replacing the watcher here drops (stops) the previous one.
  platform::PoisonMutex<std::unique_ptr<Watcher>> watcher;
  std::atomic<bool> running{false};  // an indexing thread is active
  // The thread rewriting an earlier release's rows is active, its connection open.
  std::atomic<bool> rewriting{false};
  std::atomic<bool> rerun{false};  // another pass was asked for while one ran

  // Rebuilds of the watcher asked for and done, so that one rebuild at a time runs and the last
  // one reads the latest roots (commands::rebuild_watcher). Held only around these counters.
  struct WatcherRebuilds {
    std::mutex mutex;
    std::condition_variable done_changed;
    uint64_t asked = 0;
    uint64_t done = 0;
    bool running = false;
  } rebuilds;
};

}  // namespace quillo::index
