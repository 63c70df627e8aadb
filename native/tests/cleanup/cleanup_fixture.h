// Shared pieces of the clean-up tests: a file layer that fails chosen steps, and a real index
// database in a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/scratch.h"
#include "lib/cleanup/file_moves.h"
#include "lib/cleanup/history.h"
#include "lib/index/records.h"
#include "lib/index/store.h"
#include "lib/platform/os_error.h"
#include "lib/platform/poison_mutex.h"

namespace quillo::cleanup::testing {

// The real file system, except that the n-th call (from 1) of a named step fails with a chosen
// errno: "rename", "copy", "remove", "folders". Every call is logged as "step source -> target".
class FaultyFileOps final : public FileOps {
 public:
  struct Fault {
    int at;
    int code;
  };
  std::map<std::string, Fault> faults;
  std::vector<std::string> log;

  bool exists(const std::string& path) override { return real().exists(path); }
  Status create_folders(const std::string& folder) override {
    if (auto f = hit("folders", folder, "")) return *f;
    return real().create_folders(folder);
  }
  Status rename_no_replace(const std::string& s, const std::string& t) override {
    if (auto f = hit("rename", s, t)) return *f;
    return real().rename_no_replace(s, t);
  }
  Status copy_new(const std::string& s, const std::string& t) override {
    if (auto f = hit("copy", s, t)) return *f;
    return real().copy_new(s, t);
  }
  Status remove(const std::string& path) override {
    if (auto f = hit("remove", path, "")) return *f;
    return real().remove(path);
  }
  int count(const std::string& step) const { return counts_.count(step) ? counts_.at(step) : 0; }

 private:
  static FileOps& real() { return system_file_ops(); }
  std::optional<Status> hit(const std::string& step, const std::string& a, const std::string& b) {
    log.push_back(step + " " + a + (b.empty() ? "" : " -> " + b));
    const int n = ++counts_[step];
    auto it = faults.find(step);
    if (it != faults.end() && it->second.at == n) {
      return Status(make_error(platform::os_error_text(it->second.code)));
    }
    return std::nullopt;
  }
  std::map<std::string, int> counts_;
};

inline bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A fresh index database with the full schema, behind the commands' kind of lock.
struct TestDb {
  explicit TestDb(const std::string& path) : db(open(path)) {}
  platform::PoisonMutex<index::Connection> db;

  static index::Connection open(const std::string& path) {
    auto conn = index::open_index_connection(path);
    if (!conn) throw std::runtime_error(conn.error_text());
    if (Status s = index::ensure_schema(*conn); !s) throw std::runtime_error(s.error_text());
    return std::move(*conn);
  }

  // Writes `path` (with its content) and indexes it under `root`; returns its record.
  index::FileRecord add_file(const std::string& path, const std::string& root,
                             const std::string& content = "x") {
    quillo::testing::write_file(path, content);
    auto conn = db.lock();
    EXPECT_TRUE(index::index_file(**conn, path, root).ok());
    auto rec = index::query_files_by_paths(**conn, {path});
    EXPECT_TRUE(rec.ok() && rec->size() == 1) << path;
    return rec.ok() && !rec->empty() ? (*rec)[0] : index::FileRecord{};
  }

  bool has_row(const std::string& path) {
    auto conn = db.lock();
    auto rec = index::query_files_by_paths(**conn, {path});
    return rec.ok() && !rec->empty();
  }
  std::optional<index::FileRecord> row(const std::string& path) {
    auto conn = db.lock();
    auto rec = index::query_files_by_paths(**conn, {path});
    if (!rec.ok() || rec->empty()) return std::nullopt;
    return (*rec)[0];
  }
  void exec(const std::string& sql) {
    auto conn = db.lock();
    ASSERT_TRUE((*conn)->exec(sql).ok()) << sql;
  }
  // The history as the commands list it.
  std::vector<OrganizationAction> history() {
    auto conn = db.lock();
    auto list = query_organization_actions(**conn);
    EXPECT_TRUE(list.ok());
    return list.ok() ? *list : std::vector<OrganizationAction>{};
  }
  int64_t count(const std::string& table) {
    auto conn = db.lock();
    auto stmt = (*conn)->prepare("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->step().ok());
    return stmt->column_int64(0);
  }
};

}  // namespace quillo::cleanup::testing
