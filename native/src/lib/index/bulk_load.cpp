#include "lib/index/bulk_load.h"

#include <sqlite3.h>

#include <algorithm>
#include <span>
#include <system_error>
#include <utility>

#include "lib/index/indexer_status.h"

namespace quillo::index {

bool LogCheckpointer::start(const std::string& db_path) {
  auto conn = open_index_connection(db_path);
  if (!conn.ok()) return false;
  conn_.emplace(std::move(*conn));
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    conn_.reset();
    return false;
  }
  return true;
}

void LogCheckpointer::poke() {
  std::lock_guard lock(m_);
  pending_ = true;
  ++asked_;
  cv_.notify_all();
}

void LogCheckpointer::wait_caught_up() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return stop_ || done_ >= asked_; });
}

void LogCheckpointer::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  conn_.reset();
}

void LogCheckpointer::run() {
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || pending_; });
    if (stop_) return;
    pending_ = false;
    const uint64_t asked = asked_;
    lock.unlock();
    // A passive checkpoint never waits for the writer; what it cannot copy yet waits for the
    // next one.
    (void)conn_->exec("PRAGMA wal_checkpoint(PASSIVE)");
    lock.lock();
    done_ = asked;
    cv_.notify_all();
  }
}

void BulkLoad::begin() {
  if (tried_) return;
  tried_ = true;
  auto dropped = drop_file_indexes(conn_);
  // Locked by another writer, say: the walk goes on with the indexes kept in step.
  if (!dropped.ok()) return;
  dropped_ = std::move(*dropped);
  active_ = true;
  // A load that cannot change the setting runs with SQLite's own, only slower.
  (void)set_full_text_merging(conn_, kBulkFullTextMerging);
  if (auto pages = query_int(conn_, "PRAGMA wal_autocheckpoint");
      pages.ok() && checkpointer_.start(shared_.db_path)) {
    autocheckpoint_ = *pages;
    (void)conn_.exec("PRAGMA wal_autocheckpoint = 0");
    // In place of the automatic checkpoints, which the hook would otherwise run.
    sqlite3_wal_hook(conn_.raw(), &BulkLoad::on_commit, this);
    auto page_size = query_int(conn_, "PRAGMA page_size");
    frame_bytes_ = (page_size.ok() ? static_cast<uint64_t>(*page_size) : 4096) + 24;
  }
  if (options_.on_write) options_.on_write(WritePoint::kBulkStarted);
}

void BulkLoad::before_batch() { wait_for_room(largest_batch_); }

void BulkLoad::wait_for_room(uint64_t next_frames) {
  if (!autocheckpoint_) return;
  const uint64_t in_log = log_frames_.load();
  if ((in_log + next_frames) * frame_bytes_ > options_.log_bound / 2) {
    checkpointer_.wait_caught_up();
    restarting_ = true;
  }
}

void BulkLoad::batch_committed() {
  if (active_) checkpointer_.poke();
}

void BulkLoad::end() {
  if (!active_) return;
  active_ = false;
  if (options_.on_write) options_.on_write(WritePoint::kBulkEnding);
  // One index at a time, each in a transaction of its own: all of them in one transaction would
  // put every page of them into the log at once. The checkpointer copies each index into the
  // database while the next one is built, and an index waits for that copy as a batch does:
  // the first as if it were as large as the largest batch, each later one as large as the
  // largest index so far. An index missing after a stop in between is made by ensure_schema at
  // the next start.
  rebuilding_ = true;
  for (size_t i = 0; i < dropped_.size(); ++i) {
    if (autocheckpoint_) {
      wait_for_room(i == 0 ? largest_batch_ : largest_index_);
    } else {
      (void)conn_.exec("PRAGMA wal_checkpoint(PASSIVE)");
    }
    if (Status s = restore_file_indexes(conn_, std::span(dropped_).subspan(i, 1)); !s.ok()) {
      push_index_error(shared_, "Could not rebuild the indexes of the files: " + s.error_text());
      break;
    }
    checkpointer_.poke();
  }
  // Left as it is, the setting only costs later writes more merges; the next start puts it
  // back.
  (void)set_full_text_merging(conn_, kFullTextMerging);
  checkpointer_.stop();
  if (autocheckpoint_) {
    // Puts the automatic checkpoints, and their hook, back.
    (void)conn_.exec("PRAGMA wal_autocheckpoint = " + std::to_string(*autocheckpoint_));
  }
}

int BulkLoad::on_commit(void* self, sqlite3*, const char*, int frames) {
  auto* load = static_cast<BulkLoad*>(self);
  const auto now = static_cast<uint64_t>(frames);
  const uint64_t before = load->log_frames_.exchange(now);
  // After a wait for the checkpoint, or with fewer frames than before, the log started again
  // and holds this commit alone. (A reader that kept the log from starting again makes this
  // count too large, never too small.)
  const uint64_t written = load->restarting_ || now < before ? now : now - before;
  load->restarting_ = false;
  uint64_t& largest = load->rebuilding_ ? load->largest_index_ : load->largest_batch_;
  largest = std::max(largest, written);
  return SQLITE_OK;
}

}  // namespace quillo::index
