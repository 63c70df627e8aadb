// Shared pieces of the clean-up tests: a file layer that fails chosen steps, and a real index
// database in a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "commands/scratch.h"
#include "lib/cleanup/file_moves.h"
#include "lib/cleanup/history.h"
#include "lib/index/records.h"
#include "lib/index/store.h"
#include "lib/platform/os_error.h"
#include "lib/platform/poison_mutex.h"

namespace quillo::cleanup::testing {

// The real file system with faults at chosen steps. Steps are named "folders", "rename",
// "create", "write", "sync", "sync volume", "place", "link", "sync folder" and "remove"; every
// call is logged as "step source -> target" (pending files show as "pending").
class FaultyFileOps final : public FileOps {
 public:
  // The exit code of a process that a kEndProcess fault ended.
  static constexpr int kEndedAtStep = 77;

  // The n-th call (from 1) of a named step fails with errno `code`.
  struct Fault {
    int at;
    int code;
  };
  std::map<std::string, Fault> faults;

  // The n-th step of any name (from 1) fails (EIO), reports another volume (a rename does not
  // happen and says so, any other step fails with EXDEV), or runs and then ends the process
  // at once, as a crash or a power cut would.
  enum class Kind { kFail, kOtherVolume, kEndProcess };
  struct StepFault {
    int at;
    Kind kind;
  };
  std::optional<StepFault> step_fault;

  // Every rename reports another volume, as between two file systems.
  bool other_volume = false;

  std::vector<std::string> log;

  // Called before each step with its name, for a test to look around at that moment.
  std::function<void(const std::string& step)> on_step;

  bool exists(const std::string& path) override { return real().exists(path); }
  Status create_folders(const std::string& folder) override {
    return step<Status>("folders", folder, "", [&] { return real().create_folders(folder); });
  }
  Result<Renamed> rename_no_replace(const std::string& s, const std::string& t,
                                    const FileId* expected) override {
    if (other_volume) {
      return step<Result<Renamed>>("rename", s, t,
                                   [] { return Result<Renamed>(Renamed::kOtherVolume); });
    }
    return step<Result<Renamed>>("rename", s, t,
                                 [&] { return real().rename_no_replace(s, t, expected); });
  }
  Result<PendingFile> create_pending(const std::string& folder) override {
    return step<Result<PendingFile>>("create", folder, "",
                                     [&] { return real().create_pending(folder); });
  }
  Status write_copy(const std::string& s, PendingFile& f, const FileId* expected) override {
    return step<Status>("write", s, "pending", [&] { return real().write_copy(s, f, expected); });
  }
  Status link(const std::string& existing, const std::string& t) override {
    return step<Status>("link", existing, t, [&] { return real().link(existing, t); });
  }
  Status sync(PendingFile& f) override {
    return step<Status>("sync", "pending", "", [&] { return real().sync(f); });
  }
  Status place(PendingFile& f, const std::string& t) override {
    return step<Status>("place", "pending", t, [&] { return real().place(f, t); });
  }
  Status sync_folder(const std::string& folder) override {
    return step<Status>("sync folder", folder, "", [&] { return real().sync_folder(folder); });
  }
  Status sync_volume(const PendingFile& f) override {
    return step<Status>("sync volume", "pending", "", [&] { return real().sync_volume(f); });
  }
  Status remove(const std::string& path, const FileId* expected) override {
    return step<Status>("remove", path, "", [&] { return real().remove(path, expected); });
  }

  int count(const std::string& step) const { return counts_.count(step) ? counts_.at(step) : 0; }
  // Steps of every name so far.
  int steps() const { return static_cast<int>(log.size()); }

 private:
  static FileOps& real() { return system_file_ops(); }

  template <class T, class Run>
  T step(const std::string& name, const std::string& a, const std::string& b, Run&& run) {
    if (on_step) on_step(name);
    log.push_back(name + " " + a + (b.empty() ? "" : " -> " + b));
    const int n = ++counts_[name];
    auto it = faults.find(name);
    if (it != faults.end() && it->second.at == n) {
      return T(make_error(platform::os_error_text(it->second.code)));
    }
    if (!step_fault || step_fault->at != steps()) return run();
    switch (step_fault->kind) {
      case Kind::kFail:
        return T(make_error(platform::os_error_text(EIO)));
      case Kind::kOtherVolume:
        if constexpr (std::is_same_v<T, Result<Renamed>>) return T(Renamed::kOtherVolume);
        return T(make_error(platform::os_error_text(EXDEV)));
      case Kind::kEndProcess: {
        T done = run();
        ::_exit(kEndedAtStep);
        return done;
      }
    }
    return run();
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

  // Makes `root` a scan root, as adding a folder in Settings does.
  void add_root(const std::string& root) {
    auto conn = db.lock();
    EXPECT_TRUE(index::insert_scan_root(**conn, root, 1).ok()) << root;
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

// `text` with every occurrence of each word replaced by its value, so a table of cases can name
// the paths of a scratch folder made later ("ROOT/out").
inline std::string with_paths(std::string text,
                              const std::vector<std::pair<std::string, std::string>>& words) {
  for (const auto& [word, value] : words) {
    for (size_t at = text.find(word); at != std::string::npos;
         at = text.find(word, at + value.size())) {
      text.replace(at, word.size(), value);
    }
  }
  return text;
}

// A scratch folder of its own for one case of a table: an index database and a scan root.
struct Sandbox {
  quillo::testing::ScratchDir dir;
  TestDb db{dir / "i.sqlite"};
  std::string root = dir / "root";
  Sandbox() { db.add_root(root); }
};

}  // namespace quillo::cleanup::testing
