// The index tests' direct reads and writes of `files` rows, the count of rows each transaction
// changed, and the wait for the index to hold what a walk holds.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/index/store.h"

namespace quillo::testing {

// Every path in `files`.
inline std::set<std::string> indexed_paths(index::Connection& conn) {
  std::set<std::string> paths;
  auto stmt = conn.prepare("SELECT path FROM files");
  while (stmt.ok() && *stmt->step()) paths.insert(stmt->column_text(0));
  return paths;
}

// A bare row for `path` under `root`, as a stale row an earlier run left would be.
inline void insert_bare_row(index::Connection& conn, const std::string& path,
                            const std::string& root) {
  auto stmt = conn.prepare(
      "INSERT INTO files (path, name, extension, size_bytes, indexed_at, source_root, "
      "search_tokens) VALUES (?1, 'x', '', 0, 0, ?2, 'x')");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(stmt->bind_text(1, path).ok());
  ASSERT_TRUE(stmt->bind_text(2, root).ok());
  ASSERT_TRUE(stmt->run().ok());
}

// Waits (at most 120 s: the machine may be loaded) until the index holds exactly `want`.
inline ::testing::AssertionResult index_settles_to(index::Connection& conn,
                                                   const std::set<std::string>& want) {
  std::set<std::string> have;
  for (int i = 0; i < 1200; ++i) {
    have = indexed_paths(conn);
    if (have == want) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ::testing::AssertionFailure()
         << "after 120 s the index holds " << have.size() << " rows, the walk " << want.size();
}

// The rows of the files table each committed transaction of a connection wrote or deleted,
// read through the connection's hooks (attach it before the connection is used).
class TransactionRows {
 public:
  void attach(index::Connection& conn) {
    sqlite3_update_hook(
        conn.raw(),
        [](void* self, int, const char*, const char* table, sqlite3_int64) {
          if (std::string_view(table) == "files") ++static_cast<TransactionRows*>(self)->open_;
        },
        this);
    sqlite3_commit_hook(
        conn.raw(),
        [](void* self) {
          auto* rows = static_cast<TransactionRows*>(self);
          if (rows->open_ > 0) rows->committed_.push_back(rows->open_);
          rows->open_ = 0;
          return 0;
        },
        this);
    sqlite3_rollback_hook(
        conn.raw(), [](void* self) { static_cast<TransactionRows*>(self)->open_ = 0; }, this);
  }
  const std::vector<size_t>& committed() const { return committed_; }
  size_t largest() const {
    return committed_.empty() ? 0 : *std::max_element(committed_.begin(), committed_.end());
  }

 private:
  size_t open_ = 0;
  std::vector<size_t> committed_;
};

}  // namespace quillo::testing
