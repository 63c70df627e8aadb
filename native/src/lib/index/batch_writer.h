// The pass's writing: a batch of rows in one immediate transaction with its failures recorded
// in the status, the thread that writes one root's batches while its walk goes on, and the
// deletion of the rows of vanished files in bounded steps. The statements themselves are the
// staged ones (staged_rows.h), shared with the watcher.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/index/bulk_load.h"
#include "lib/index/index_shared.h"
#include "lib/index/pass_options.h"
#include "lib/index/store.h"

namespace quillo::index {

// The row of a file about to be written, from metadata read again by path with links followed,
// as for a single write. A file gone or unreadable is recorded as "<path>: <error>" and left
// out; the rest of its batch goes on.
std::optional<FileRow> read_file_row(IndexShared& shared, std::string_view path);

// Writes the rows of `paths` (raw path bytes) in one immediate transaction, each row exactly as
// index_file would write it. A file whose metadata cannot be read is recorded as
// "<path>: <error>" and the rest are written. When the database refuses the batch (its
// transaction cannot begin, its statement or its commit fails), nothing of it stays and the
// failure is recorded once as "Could not save N files: <error>". Returns whether the batch was
// committed; an empty list is.
bool write_file_batch(IndexShared& shared, Connection& conn, const std::vector<std::string>& paths,
                      std::string_view source_root);
// write_file_batch for rows already built (file_row), as the pass builds them while it walks.
// An empty list writes nothing and counts as committed.
bool write_rows(IndexShared& shared, Connection& conn, const std::vector<FileRow>& rows,
                std::string_view source_root, const PassOptions& options = {});

// Writes the batches of one root's walk on a thread of its own, so that the walk goes on
// listing, comparing and reading the files of the next batch while the database writes this
// one. One batch is written at a time and at most one more waits for its turn. The pass's
// connection belongs to the writer from the first submit() until drain() has returned. When no
// thread can be had, each batch is written by submit() itself.
class BatchWriter {
 public:
  BatchWriter(IndexShared& shared, Connection& conn, const std::string& root,
              const PassOptions& options, BulkLoad& bulk)
      : shared_(shared), conn_(conn), root_(root), options_(options), bulk_(bulk) {}
  ~BatchWriter();
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // Hands a batch over; waits while an earlier one is still waiting for its turn.
  void submit(std::vector<FileRow> rows);
  // True while a batch is being written or waits for its turn.
  bool busy();
  // Waits until every batch handed over is written.
  void drain();

 private:
  bool start_thread();
  void write(const std::vector<FileRow>& rows);
  void run();

  IndexShared& shared_;
  Connection& conn_;
  const std::string& root_;
  const PassOptions& options_;
  BulkLoad& bulk_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<std::vector<FileRow>> next_;
  bool writing_ = false;
  bool stop_ = false;
  bool no_thread_ = false;
  std::thread thread_;
};

// Deletes the rows of files that are gone, set-wise, in transactions of at most a batch's paths
// each: one statement per row would make the full-text table flush a segment for every row,
// and one transaction for all of them would hold the write lock and grow the log for as long
// as tens of thousands of deletions take. While a bulk load runs, each transaction waits for
// the log as a batch does and has it copied after its commit. A step the database refuses
// ends the deleting and is recorded; the rows left are found gone again by the next pass.
void delete_stale_rows(IndexShared& shared, Connection& conn, const std::vector<std::string>& stale,
                       const PassOptions& options, BulkLoad& bulk);

}  // namespace quillo::index
