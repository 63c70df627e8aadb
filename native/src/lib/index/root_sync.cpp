#include "lib/index/root_sync.h"

#include <limits.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/index/batch_writer.h"
#include "lib/index/bulk_load.h"
#include "lib/index/indexer_status.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/path_parts.h"

namespace quillo::index {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string stop_text(uint64_t limit) {
  return "Stopped after " + std::to_string(limit) +
         " files. Choose smaller folders for faster results.";
}

std::string count_text(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The folders whose listing failed during a walk: what lies below them was not seen, which says
// nothing about whether it is still there.
class UnlistedFolders {
 public:
  void add(std::string_view folder) { folders_.emplace(folder); }
  bool empty() const { return folders_.empty(); }
  bool covers(std::string_view path) const {
    return platform::lies_below_any(path, folders_) || folders_.count(std::string(path)) != 0;
  }

 private:
  std::unordered_set<std::string> folders_;
};

// Reads a root's known files on a thread of its own while the walk starts, so that reading the
// index and listing the disk overlap. The pass's connection belongs to the loader until
// take() has returned; the pass thread does not touch it meanwhile.
class KnownFilesLoader {
 public:
  KnownFilesLoader(Connection& conn, const std::string& root) : conn_(conn), root_(root) {
    try {
      thread_ = std::thread([this] {
        result_.emplace(read_known_files(conn_, root_));
        ready_.store(true);
      });
    } catch (const std::system_error&) {
      result_.emplace(read_known_files(conn_, root_));  // no thread to spare: read it now
      ready_.store(true);
    }
  }
  ~KnownFilesLoader() {
    if (thread_.joinable()) thread_.join();
  }
  KnownFilesLoader(const KnownFilesLoader&) = delete;
  KnownFilesLoader& operator=(const KnownFilesLoader&) = delete;
  bool ready() const { return ready_.load(); }
  // Waits for the map. Call once.
  Result<KnownFiles>& take() {
    if (thread_.joinable()) thread_.join();
    return *result_;
  }

 private:
  Connection& conn_;
  const std::string& root_;
  std::optional<Result<KnownFiles>> result_;
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

// What the walk met before the known files were read: kept until they are, up to a bound.
// Kept small: at the bound they take some 60 MB.
constexpr size_t kMaxHeldItems = 400'000;
struct HeldItem {
  std::string path;
  platform::EntryMetadata metadata;
  bool has_metadata = false;
  int32_t error = -1;  // a walker error instead of a file: its index in the held error texts
};

// One root's sync, from the start of its walk to the deletion of what the walk did not see.
// The walk's visitors run on the pass's thread; its filter runs on the walk's threads and
// touches nothing but the pass's LeftOut.
class RootSync {
 public:
  RootSync(IndexShared& shared, Connection& conn, const std::string& root,
           const PassOptions& options, uint64_t& counter, SteadyClock::time_point& progress_at,
           LeftOut& left_out)
      : shared_(shared),
        conn_(conn),
        root_(root),
        options_(options),
        counter_(counter),
        progress_at_(progress_at),
        left_out_(left_out),
        loader_(conn, root),
        bulk_(shared, conn, options),
        writer_(shared, conn, root, options, bulk_) {}
  RootSync(const RootSync&) = delete;
  RootSync& operator=(const RootSync&) = delete;

  Result<bool> run() {
    const platform::WalkFilter filter = [this](const platform::WalkEntry& e) {
      return keep_entry(e);
    };
    const platform::WalkEntryVisitor on_entry = [this](const platform::WalkEntry& e) {
      return visit_entry(e);
    };
    const platform::WalkErrorVisitor on_error = [this](const platform::WalkError& e) {
      return visit_error(e);
    };
    platform::walk_directory_parallel(root_, filter, on_entry, on_error, options_.walk_threads);
    // The known-file query failed: the pass ends here, with nothing of this root written.
    if (!take_known()) return *load_failure_;
    if (!batch_.empty()) hand_over();
    writer_.drain();
    if (stopped_) return false;
    delete_unseen();
    return true;
  }

 private:
  size_t batch_limit() const {
    return bulk_.active() ? options_.bulk_batch_size : options_.batch_size;
  }

  // Rows go to the writer once a batch is full, or once its first row has waited long enough
  // while the writer has nothing to do: a file is searchable soon after the walk has met it
  // however slowly the walk goes.
  void hand_over() {
    // The count the page shows moves with every batch, also when no progress event is due.
    set_checked_files(shared_, counter_);
    handed_over_ += batch_.size();
    bulk_batches_ += bulk_.active() ? 1 : 0;
    writer_.submit(std::move(batch_));
    batch_ = {};
    batch_.reserve(batch_limit());
  }

  // An idle writer also takes a bulk load's first batch as soon as it holds an ordinary batch's
  // rows, so that writing starts early; the load's later batches wait to be full. Taken early,
  // a later batch splits the rows of a fast walk into more, smaller batches, and a batch more
  // means a commit more and, once the log is full, one more wait for its checkpoint, for a
  // writer that would otherwise have waited a fraction of a second for the walk. Also asked
  // after files that need no writing, so that a batch does not wait for the next changed file
  // of a long walk.
  void hand_over_waiting(SteadyClock::time_point now) {
    if (batch_.empty()) return;
    const size_t early = bulk_.active() && bulk_batches_ > 0 ? batch_limit() : options_.batch_size;
    if (batch_.size() < early && now - batch_since_ < options_.batch_wait) return;
    if (!writer_.busy()) hand_over();
  }

  void handle_error(const std::string& path, const std::string& text) {
    push_index_error(shared_, text);
    unlisted_.add(path);
  }

  // Every path met here is valid UTF-8 (the filter leaves out the rest), so it is its own key.
  void handle_file(std::string_view path, const std::optional<platform::EntryMetadata>& metadata) {
    std::optional<platform::FileMeta> meta;
    if (metadata) meta = platform::file_meta_of(*metadata);
    const std::optional<KnownFile> known_row = known_->take(path);
    if (known_row && meta && meta->modified_at == known_row->modified_at &&
        meta->size_bytes == known_row->size_bytes) {
      return;
    }
    // The walk's own read describes the file; only an entry it could not read is tried again
    // by path, which reports why it fails.
    std::optional<FileRow> row = meta ? file_row(path, *meta) : read_file_row(shared_, path);
    if (!row) return;
    if (batch_.empty()) batch_since_ = SteadyClock::now();
    batch_.push_back(std::move(*row));
    if (!bulk_.tried() && handed_over_ + batch_.size() >= bulk_from_) {
      writer_.drain();
      bulk_.begin();
    }
    if (batch_.size() >= batch_limit()) hand_over();
  }

  // Takes the loaded map once it is there and handles what was held meanwhile; false when it
  // could not be read.
  bool take_known() {
    if (known_ != nullptr) return true;
    if (load_failure_) return false;
    Result<KnownFiles>& loaded = loader_.take();
    if (!loaded.ok()) {
      load_failure_ = loaded.error();
      return false;
    }
    known_ = &*loaded;
    // Rows beyond an eighth of the index cost more kept in step than the indexes cost to build
    // again over every row.
    auto rows = query_int(conn_, "SELECT COUNT(*) FROM files");
    bulk_from_ = std::max(options_.bulk_rows, static_cast<size_t>(rows.ok() ? *rows : 0) / 8);
    handle_held();
    return true;
  }

  void handle_held() {
    for (auto& item : held_) {
      if (item.error >= 0) {
        handle_error(item.path, held_errors_[static_cast<size_t>(item.error)]);
      } else if (item.has_metadata) {
        handle_file(item.path, item.metadata);
      } else {
        handle_file(item.path, std::nullopt);
      }
      hand_over_waiting(SteadyClock::now());
    }
    held_ = {};
    held_errors_ = {};
  }

  // The walk's filter. Temporary files are never counted nor written; leaving them out here
  // spares the pass's own thread the test.
  bool keep_entry(const platform::WalkEntry& e) const {
    const WalkVerdict verdict = judge_indexed_walk_entry(e);
    if (verdict == WalkVerdict::kNotUtf8 || verdict == WalkVerdict::kTooLong) {
      left_out_.add(verdict, e);
    }
    return verdict == WalkVerdict::kKept;
  }

  bool visit_entry(const platform::WalkEntry& e) {
    if (!e.is_file()) return true;  // folders, links of every kind and special files
    // Past a bound the walk waits for the map rather than hold more of what it met.
    if (known_ == nullptr && (loader_.ready() || held_.size() >= kMaxHeldItems) && !take_known()) {
      return false;
    }
    ++counter_;
    if (counter_ > options_.file_limit) {
      push_index_error(shared_, stop_text(options_.file_limit));
      stopped_ = true;
      return false;
    }
    if (known_ == nullptr) {
      hold_file(e);
    } else {
      handle_file(e.path, e.metadata);
    }
    const auto now = SteadyClock::now();
    hand_over_waiting(now);
    if (now - progress_at_ > kProgressInterval) {
      set_checked_files(shared_, counter_);
      emit_index_status(shared_);
      progress_at_ = now;
    }
    return true;
  }

  void hold_file(const platform::WalkEntry& e) {
    HeldItem& item = held_.emplace_back();
    item.path = e.path;
    if (e.metadata) {
      item.metadata = *e.metadata;
      item.has_metadata = true;
    }
  }

  bool visit_error(const platform::WalkError& err) {
    if (known_ == nullptr && loader_.ready() && !take_known()) return false;
    if (known_ == nullptr) {
      held_.push_back(HeldItem{err.path, {}, false, static_cast<int32_t>(held_errors_.size())});
      held_errors_.push_back(err.text);
    } else {
      handle_error(err.path, err.text);
    }
    return true;
  }

  // Known files are taken out of the map as the walk meets them, so what is left at the end is
  // what the walk did not see: no second set of paths, and the map shrinks as the walk goes.
  void delete_unseen() {
    std::vector<std::string> stale = find_stale_paths(*known_, SeenPaths{});
    if (!unlisted_.empty()) {
      std::erase_if(stale, [&](const std::string& path) { return unlisted_.covers(path); });
    }
    delete_stale_rows(shared_, conn_, stale, options_, bulk_);
  }

  IndexShared& shared_;
  Connection& conn_;
  const std::string& root_;
  const PassOptions& options_;
  uint64_t& counter_;
  SteadyClock::time_point& progress_at_;
  LeftOut& left_out_;

  KnownFilesLoader loader_;
  KnownFiles* known_ = nullptr;  // in loader_, once taken
  std::optional<Error> load_failure_;
  std::vector<HeldItem> held_;
  std::vector<std::string> held_errors_;

  // Declared before the writer, so that the writer has finished with the connection by the
  // time the load ends and builds the indexes.
  BulkLoad bulk_;
  BatchWriter writer_;
  std::vector<FileRow> batch_;
  SteadyClock::time_point batch_since_;
  size_t handed_over_ = 0;   // rows of this root handed to the writer
  size_t bulk_batches_ = 0;  // batches of the bulk load handed to the writer
  size_t bulk_from_ = 0;     // a walk that writes this many rows is written as a bulk load

  UnlistedFolders unlisted_;
  bool stopped_ = false;
};

}  // namespace

std::vector<std::string> find_stale_paths(const KnownFiles& known, const SeenPaths& seen) {
  std::vector<std::string> stale;
  for (const auto& [path, file] : known) {
    if (!seen.count(path)) stale.emplace_back(path);
  }
  return stale;
}

void LeftOut::add(WalkVerdict why, const platform::WalkEntry& entry) {
  Tally& tally = why == WalkVerdict::kNotUtf8 ? not_utf8_ : too_long_;
  if (entry.is_dir()) {
    tally.folders.fetch_add(1, std::memory_order_relaxed);
  } else if (entry.is_file()) {
    tally.files.fetch_add(1, std::memory_order_relaxed);
  }
}

void LeftOut::report(IndexShared& shared) const {
  report(shared, not_utf8_, "whose names are not valid UTF-8");
  report(shared, too_long_, "whose paths are " + std::to_string(PATH_MAX) + " bytes or longer");
}

void LeftOut::report(IndexShared& shared, const Tally& tally, const std::string& why) {
  const uint64_t files = tally.files.load();
  const uint64_t folders = tally.folders.load();
  if (files == 0 && folders == 0) return;
  std::string what;
  if (files > 0) what = count_text(files, "file", "files");
  if (files > 0 && folders > 0) what += " and ";
  if (folders > 0) {
    what += count_text(folders, "folder", "folders");
    what += folders == 1 ? " (with all it holds)" : " (with all they hold)";
  }
  push_index_error(shared, "Not indexed: " + what + " " + why);
}

Result<bool> sync_root(IndexShared& shared, Connection& conn, const std::string& root,
                       const PassOptions& options, uint64_t& counter,
                       SteadyClock::time_point& progress_at, LeftOut& left_out) {
  RootSync sync(shared, conn, root, options, counter, progress_at, left_out);
  return sync.run();
}

}  // namespace quillo::index
