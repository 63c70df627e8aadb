#include "lib/index/indexer_status.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "lib/index/records_json.h"

namespace quillo::index {

namespace {

void append_error(IndexStatus& status, std::string text) {
  // Trimmed before the append, so the list never holds more than the limit.
  while (status.errors.size() >= kErrorListSize) status.errors.erase(status.errors.begin());
  status.errors.push_back(std::move(text));
}

std::vector<std::string> watch_notes(IndexShared& shared) {
  auto notes = shared.watch_notes.lock();
  return notes.ok() ? **notes : std::vector<std::string>{};
}

// The status as the page sees it: indexing while a watcher has changes waiting or a pass has
// been asked for and not yet ended (the index is catching up, also in the moment before the
// pass's thread has marked its start), and the watcher's standing notes after the pass's
// errors, each once.
IndexStatus shown_status(const IndexStatus& status, const std::vector<std::string>& notes,
                         bool catching_up) {
  IndexStatus shown = status;
  shown.indexing = shown.indexing || catching_up;
  std::vector<std::string> extra;
  for (const auto& note : notes) {
    if (std::find(shown.errors.begin(), shown.errors.end(), note) == shown.errors.end()) {
      extra.push_back(note);
    }
  }
  // The notes are kept whole; the oldest errors make room for them.
  const size_t room = kErrorListSize > extra.size() ? kErrorListSize - extra.size() : 0;
  if (shown.errors.size() > room) {
    shown.errors.erase(shown.errors.begin(),
                       shown.errors.end() - static_cast<std::ptrdiff_t>(room));
  }
  shown.errors.insert(shown.errors.end(), extra.begin(), extra.end());
  return shown;
}

// `running` is set by the request itself and cleared in the same hold of the status lock that
// finishes the status, so it never reads as a pass after that pass's end was shown.
bool catching_up(IndexShared& shared) {
  return shared.watchers_busy.load() > 0 || shared.running.load();
}

}  // namespace

IndexStatus snapshot_index_status(IndexShared& shared) {
  const std::vector<std::string> notes = watch_notes(shared);
  auto guard = shared.status.lock();
  if (!guard.ok()) return IndexStatus{};
  return shown_status(**guard, notes, catching_up(shared));
}

void emit_index_status(IndexShared& shared) {
  const std::vector<std::string> notes = watch_notes(shared);
  auto guard = shared.status.lock();
  if (!guard.ok()) return;
  // Kept locked while handing over: the emitter only posts, so this never waits on the page.
  shared.emitter.emit("index-status", index_status_event_payload(
                                          shown_status(**guard, notes, catching_up(shared))));
}

void push_index_error(IndexShared& shared, std::string text) {
  if (auto guard = shared.status.lock(); guard.ok()) append_error(**guard, std::move(text));
}

void set_checked_files(IndexShared& shared, uint64_t count) {
  if (auto guard = shared.status.lock(); guard.ok()) (*guard)->checked_files = count;
}

void finish_index_status(IndexStatus& status) {
  status.indexing = false;
  status.current_folder.reset();
  if (status.errors.size() > kErrorListSize) {
    status.errors.erase(status.errors.begin(),
                        status.errors.end() - static_cast<std::ptrdiff_t>(kErrorListSize));
  }
}

void finish_index_status(IndexShared& shared) {
  if (auto guard = shared.status.lock(); guard.ok()) finish_index_status(**guard);
}

}  // namespace quillo::index
