// A fresh index database in a temporary folder, with rows written straight into `files` (the
// full-text triggers follow), so that a search test can set every column exactly.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "index/temp_dir.h"
#include "lib/index/records.h"
#include "lib/index/store.h"

// Rows are written with designated initializers naming only the columns a case cares about;
// g++ 12 warns about the members left to their defaults even then.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quillo::testing {

struct Row {
  std::string path;
  std::optional<int64_t> modified_at;
  std::optional<int64_t> created_at;
  int64_t size_bytes = 1;
  int64_t indexed_at = 1'000;
  std::optional<std::string> source_root;  // the fixture's root when absent
};

class SearchDb {
 public:
  explicit SearchDb(std::string root = "/r") : root_(std::move(root)) {
    auto conn = index::open_index_connection(dir_.file("quillo.sqlite"));
    if (!conn.ok()) throw std::runtime_error(conn.error_text());
    conn_.emplace(std::move(*conn));
    auto schema = index::ensure_schema(*conn_);
    if (!schema.ok()) throw std::runtime_error(schema.error_text());
  }

  index::Connection& conn() { return *conn_; }
  const std::string& root() const { return root_; }
  const TempDir& dir() const { return dir_; }

  // Inserts one row; name and extension come from the path as the store derives them.
  int64_t add(const Row& row) {
    auto stmt = conn_->prepare_cached(
        "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, "
        "indexed_at, source_root, search_tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(
        stmt->bind_text(9, index::search_tokens_text(index::file_name_text(row.path), row.path))
            .ok());
    EXPECT_TRUE(stmt->bind_text(1, row.path).ok());
    EXPECT_TRUE(stmt->bind_text(2, index::file_name_text(row.path)).ok());
    EXPECT_TRUE(stmt->bind_text(3, index::file_extension_text(row.path)).ok());
    EXPECT_TRUE(stmt->bind_int64(4, row.size_bytes).ok());
    EXPECT_TRUE(stmt->bind_optional_int64(5, row.created_at).ok());
    EXPECT_TRUE(stmt->bind_optional_int64(6, row.modified_at).ok());
    EXPECT_TRUE(stmt->bind_int64(7, row.indexed_at).ok());
    EXPECT_TRUE(stmt->bind_text(8, row.source_root.value_or(root_)).ok());
    auto done = stmt->run();
    EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error_text());
    return conn_->last_insert_rowid();
  }

  void add_all(const std::vector<Row>& rows) {
    ASSERT_TRUE(conn_->exec("BEGIN").ok());
    for (const Row& r : rows) add(r);
    ASSERT_TRUE(conn_->exec("COMMIT").ok());
  }

  void add_root(const std::string& path, int64_t added_at = 1) {
    ASSERT_TRUE(index::insert_scan_root(*conn_, path, added_at).ok());
  }

 private:
  TempDir dir_;
  std::string root_;
  std::optional<index::Connection> conn_;
};

template <class Record>
std::vector<std::string> paths_of(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const Record& r : records) out.push_back(r.path);
  return out;
}

}  // namespace quillo::testing
