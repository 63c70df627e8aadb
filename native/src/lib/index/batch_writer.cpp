#include "lib/index/batch_writer.h"

#include <algorithm>
#include <span>
#include <system_error>
#include <utility>

#include "lib/index/indexer_status.h"
#include "lib/index/staged_rows.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/unicode.h"

namespace quillo::index {

std::optional<FileRow> read_file_row(IndexShared& shared, std::string_view path) {
  auto meta = platform::read_file_meta(path);
  if (!meta.ok()) {
    push_index_error(shared, platform::lossy_utf8(path) + ": " + meta.error_text());
    return std::nullopt;
  }
  return file_row(path, *meta);
}

bool write_rows(IndexShared& shared, Connection& conn, const std::vector<FileRow>& rows,
                std::string_view source_root, const PassOptions& options) {
  if (rows.empty()) return true;
  const std::string failure_context = "Could not save " + std::to_string(rows.size()) + " files: ";
  // IMMEDIATE: the full-text table reads its own settings when a statement that writes it is
  // first prepared, which in a deferred transaction makes a read transaction that the write
  // must then upgrade; an upgrade that finds another writer fails at once instead of waiting
  // out the busy timeout, and the whole batch was lost to a writer holding the lock a moment.
  auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
  if (!txn.ok()) {
    // Those files are found changed again by the next pass; the user learns why meanwhile.
    push_index_error(shared, failure_context + txn.error_text());
    return false;
  }
  Status written;
  if (auto staged = write_rows_in_transaction(conn, rows, source_root); !staged.ok()) {
    written = staged.error();
  }
  if (written.ok() && options.on_write) options.on_write(WritePoint::kBatchWritten);
  if (written.ok()) written = txn->commit();
  if (!written.ok()) {
    (void)txn->rollback();
    push_index_error(shared, failure_context + written.error_text());
    return false;
  }
  if (options.on_write) options.on_write(WritePoint::kBatchCommitted);
  return true;
}

bool write_file_batch(IndexShared& shared, Connection& conn, const std::vector<std::string>& paths,
                      std::string_view source_root) {
  std::vector<FileRow> rows;
  rows.reserve(paths.size());
  for (const std::string& path : paths) {
    if (std::optional<FileRow> row = read_file_row(shared, path)) rows.push_back(std::move(*row));
  }
  return write_rows(shared, conn, rows, source_root, PassOptions{});
}

BatchWriter::~BatchWriter() {
  drain();
  if (thread_.joinable()) {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
}

void BatchWriter::submit(std::vector<FileRow> rows) {
  if (rows.empty()) return;
  if (!start_thread()) {
    // No thread to spare: the batch is written here and now.
    write(rows);
    return;
  }
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return !next_; });
  next_ = std::move(rows);
  cv_.notify_all();
}

bool BatchWriter::busy() {
  std::lock_guard lock(m_);
  return writing_ || next_.has_value();
}

void BatchWriter::drain() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return !writing_ && !next_; });
}

bool BatchWriter::start_thread() {
  if (thread_.joinable()) return true;
  if (no_thread_) return false;
  try {
    thread_ = std::thread([this] { run(); });
    return true;
  } catch (const std::system_error&) {
    no_thread_ = true;
    return false;
  }
}

void BatchWriter::write(const std::vector<FileRow>& rows) {
  bulk_.before_batch();
  if (write_rows(shared_, conn_, rows, root_, options_)) bulk_.batch_committed();
}

void BatchWriter::run() {
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || next_.has_value(); });
    if (!next_) return;
    std::vector<FileRow> rows = std::move(*next_);
    next_.reset();
    writing_ = true;
    cv_.notify_all();
    lock.unlock();
    write(rows);
    rows = {};  // freed before the next batch can be handed over
    lock.lock();
    writing_ = false;
    cv_.notify_all();
  }
}

void delete_stale_rows(IndexShared& shared, Connection& conn, const std::vector<std::string>& stale,
                       const PassOptions& options, BulkLoad& bulk) {
  const size_t step = std::max<size_t>(options.batch_size, 1);
  for (size_t from = 0; from < stale.size(); from += step) {
    const std::span<const std::string> chunk =
        std::span(stale).subspan(from, std::min(step, stale.size() - from));
    const std::string failure_context =
        "Could not remove the rows of " + std::to_string(stale.size() - from) + " vanished files: ";
    bulk.before_batch();
    // IMMEDIATE, as for a batch (see write_rows).
    auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
    if (!txn.ok()) {
      push_index_error(shared, failure_context + txn.error_text());
      return;
    }
    Status done;
    if (auto deleted = delete_rows_in_transaction(conn, chunk, false); !deleted.ok()) {
      done = deleted.error();
    }
    if (done.ok()) done = txn->commit();
    if (!done.ok()) {
      (void)txn->rollback();
      push_index_error(shared, failure_context + done.error_text());
      return;
    }
    bulk.batch_committed();
  }
}

}  // namespace quillo::index
