// The index tests' direct reads and writes of `files` rows, and the wait for the index to hold
// what a walk holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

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

}  // namespace quillo::testing
