#include "duplicates/duplicate_finder.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "duplicates/blake3.h"
#include "duplicates/size_classes.h"

namespace quillo::duplicates {

using platform::ContentFile;
using platform::ContentSource;
using platform::system_content_source;

namespace {

constexpr int64_t kReadBlock = 65536;
constexpr int64_t kTailThreshold = 131072;
// The whole-file pass reads in large sequential blocks; the digest is the same whatever the
// block size.
constexpr size_t kFullReadBlock = 1 << 20;
constexpr size_t kMaxThreads = 8;
// Files over this are hashed in parts of kFullReadBlock bytes on several threads at once (whole
// subtrees of the hash, joined in order), so that one long file does not leave the other
// threads idle at the end of a search.
constexpr int64_t kSplitAbove = 2 * static_cast<int64_t>(kFullReadBlock);

// ---- reading ----

// Reads until `len` bytes or the end of the file: a read that returns fewer bytes than asked
// for (network and FUSE file systems do) must not make two identical files look different.
Result<size_t> read_fully(ContentFile& file, int64_t offset, uint8_t* buffer, size_t len) {
  size_t got = 0;
  while (got < len) {
    auto n = file.read_at(offset + static_cast<int64_t>(got), buffer + got, len - got);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

struct DigestHash {
  size_t operator()(const Blake3Digest& d) const {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

template <class Value>
using DigestMap = std::unordered_map<Blake3Digest, std::vector<Value>, DigestHash>;

// The lists of the map that hold two or more entries, in the map's order; the rest are dropped.
template <class Map>
auto keep_multi_member_groups(Map&& map) {
  std::vector<typename std::decay_t<Map>::mapped_type> kept;
  for (auto& [digest, members] : map) {
    if (members.size() >= 2) kept.push_back(std::move(members));
  }
  return kept;
}

// What the passes learnt about one candidate file.
struct Probe {
  bool readable = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  Blake3Digest partial{};
  bool full_known = false;  // small files are read whole by the first pass
  bool full_ok = false;
  Blake3Digest full{};
  // A long file's whole-file pass in parts: one subtree per part, the rest read by whoever
  // joins them.
  std::vector<Blake3Subtree> parts;
  size_t parts_left = 0;
  bool part_failed = false;   // a read failed: the file is left out
  bool part_changed = false;  // the file is no longer the one probed: hash it again in one go
};

// Feeds `hasher` from `offset` until a read returns nothing; false when a read fails. `fed`
// tells how many bytes that was.
bool hash_to_end(ContentFile& file, int64_t offset, std::vector<uint8_t>& buffer,
                 Blake3Hasher& hasher, int64_t* fed = nullptr) {
  const int64_t start = offset;
  for (;;) {
    auto n = read_fully(file, offset, buffer.data(), buffer.size());
    if (!n.ok()) return false;
    if (*n == 0) {
      if (fed) *fed = offset - start;
      return true;
    }
    hasher.update(buffer.data(), *n);
    offset += static_cast<int64_t>(*n);
  }
}

// The first pass for one file of indexed size `size`: head (and for large files tail) digest.
// Files up to the tail threshold are read whole here, and their full digest is taken from the
// same bytes, so they are never opened twice.
void probe_head_and_tail(ContentSource& source, const std::string& path, int64_t size,
                         std::vector<uint8_t>& buffer, Probe& out) {
  auto opened = source.open(path);
  if (!opened.ok()) return;
  ContentFile& file = **opened;
  if (file.size() != size) return;
  out.device = file.device();
  out.inode = file.inode();
  Blake3Hasher partial;
  if (size <= kTailThreshold) {
    auto head = read_fully(file, 0, buffer.data(), kReadBlock);
    if (!head.ok()) return;
    partial.update(buffer.data(), *head);
    Blake3Hasher full = partial;  // both digests start with the head bytes
    int64_t offset = static_cast<int64_t>(*head);
    // The rest, to the end of the file (which may have grown since the length was taken).
    if (*head == static_cast<size_t>(kReadBlock) && !hash_to_end(file, offset, buffer, full)) {
      return;
    }
    out.partial = partial.finalize();
    out.full = full.finalize();
    out.full_known = true;
    out.full_ok = true;
  } else {
    auto head = read_fully(file, 0, buffer.data(), kReadBlock);
    if (!head.ok()) return;
    partial.update(buffer.data(), *head);
    auto tail = read_fully(file, size - kReadBlock, buffer.data(), kReadBlock);
    if (!tail.ok()) return;
    partial.update(buffer.data(), *tail);
    out.partial = partial.finalize();
  }
  out.readable = true;
}

// The whole-file digest, read from the start until a read returns nothing. The length is not
// compared again here.
void hash_whole_file(ContentSource& source, const std::string& path, std::vector<uint8_t>& buffer,
                     Probe& out) {
  auto opened = source.open(path);
  if (!opened.ok()) return;
  ContentFile& file = **opened;
  Blake3Hasher full;
  if (!hash_to_end(file, 0, buffer, full)) return;
  out.full = full.finalize();
  out.full_ok = true;
}

enum class PartRead { kHashed, kFailed, kChanged };

// Part `part` of a long file's whole-file pass, into probe.parts[part]. Parts of one file run at
// once, so this touches nothing else of the probe.
PartRead hash_part(ContentSource& source, const std::string& path, int64_t size, size_t part,
                   std::vector<uint8_t>& buffer, Probe& probe) {
  auto opened = source.open(path);
  if (!opened.ok()) return PartRead::kFailed;
  ContentFile& file = **opened;
  if (file.size() != size || file.device() != probe.device || file.inode() != probe.inode) {
    return PartRead::kChanged;
  }
  const int64_t offset = static_cast<int64_t>(part * kFullReadBlock);
  auto n = read_fully(file, offset, buffer.data(), kFullReadBlock);
  if (!n.ok()) return PartRead::kFailed;
  if (*n < kFullReadBlock) return PartRead::kChanged;
  probe.parts[part] =
      Blake3Hasher::subtree(buffer.data(), kFullReadBlock, static_cast<uint64_t>(offset) / 1024);
  return PartRead::kHashed;
}

// Joins a long file's parts and reads the rest of it to the end. Gives what reading the whole
// file in one go would, and does that instead when the file changed under the parts.
void join_parts(ContentSource& source, const std::string& path, std::vector<uint8_t>& buffer,
                Probe& probe) {
  if (probe.part_failed) return;
  if (!probe.part_changed) {
    auto opened = source.open(path);
    if (!opened.ok()) return;
    ContentFile& file = **opened;
    if (file.device() == probe.device && file.inode() == probe.inode) {
      Blake3Hasher full;
      for (const auto& part : probe.parts) full.append_subtree(part);
      int64_t rest = 0;
      const auto offset = static_cast<int64_t>(probe.parts.size() * kFullReadBlock);
      if (!hash_to_end(file, offset, buffer, full, &rest)) return;
      // A file cut back to the end of the parts has no byte left for the root: read it again.
      if (rest > 0) {
        probe.full = full.finalize();
        probe.full_ok = true;
        return;
      }
    }
  }
  hash_whole_file(source, path, buffer, probe);
}

size_t worker_count() {
  size_t hw = std::thread::hardware_concurrency();
  return std::clamp<size_t>(hw, 1, kMaxThreads);
}

int64_t possible_waste(const SizeClass& c) {
  return c.size_bytes * static_cast<int64_t>(c.files.size() - 1);
}

DuplicateGroup make_group(int64_t size, std::vector<index::FileRecord> files) {
  std::stable_sort(files.begin(), files.end(), duplicate_file_order);
  DuplicateGroup g;
  g.id = "dup-" + std::to_string(size) + "-" + std::to_string(files.front().id);
  g.size_bytes = size;
  g.wasted_bytes = size * static_cast<int64_t>(files.size() - 1);
  g.files = std::move(files);
  return g;
}

// True when no size class from here on can change the first `limit` groups: every group it
// could form wastes at most `next_bound`, and groups that tie may come in any order.
bool limit_is_settled(std::vector<int64_t> wasted, uint64_t limit, int64_t next_bound) {
  if (wasted.size() < limit) return false;
  auto nth = wasted.begin() + static_cast<std::ptrdiff_t>(limit - 1);
  std::nth_element(wasted.begin(), nth, wasted.end(), std::greater<>());
  return *nth >= next_bound;
}

// One search over classes ordered by possible waste. Reading and hashing run on a fixed set of
// threads that share one list of work, so that no thread waits for another at a phase's end:
// a class's whole-file reads are queued the moment its last first-pass read finishes, and go
// ahead of first-pass reads of later classes, so classes finish about in order. Classes are
// started only a window ahead of the first unfinished one, and the window grows with the work
// done: once the first `limit` groups are settled, no later class is read at all.
class Search {
 public:
  Search(ContentSource& source, std::vector<SizeClass>& classes, uint64_t limit, size_t threads)
      : source_(source),
        classes_(classes),
        limit_(limit),
        threads_(threads),
        work_(classes.size()) {
    size_t files = 0;
    for (size_t k = 0; k < classes_.size(); ++k) {
      work_[k].probes.resize(classes_[k].files.size());
      files += classes_[k].files.size();
    }
    // A search that can never settle early (more groups allowed than could exist) needs no
    // window.
    window_ = limit_ > files / 2 ? SIZE_MAX : 4 * threads_;
  }

  // Runs the search on the calling thread and up to `threads - 1` threads of its own.
  std::vector<DuplicateGroup> run() {
    {
      std::vector<std::jthread> helpers;
      helpers.reserve(threads_ - 1);
      for (size_t i = 1; i < threads_; ++i) {
        try {
          helpers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          break;  // the threads started so far, and this one, finish the search
        }
      }
      work();
    }
    std::vector<DuplicateGroup> groups;
    for (size_t k = 0; k < prefix_; ++k) {
      for (auto& g : work_[k].groups) groups.push_back(std::move(g));
    }
    return groups;
  }

 private:
  struct ClassWork {
    std::vector<Probe> probes;
    size_t next_probe = 0;  // the first file whose first-pass read is not yet handed out
    size_t pending = 0;     // reads handed out and not yet finished, in the current pass
    bool whole_pass = false;
    std::vector<std::vector<size_t>> partial_groups;
    std::vector<DuplicateGroup> groups;
    bool done = false;
  };
  // A whole-file read: of the whole file, of one part of a long one, or the join of its parts.
  static constexpr size_t kWhole = SIZE_MAX;
  static constexpr size_t kJoin = SIZE_MAX - 1;
  struct WholeRead {
    size_t klass;
    size_t record;
    size_t part;
  };

  void work() {
    std::vector<uint8_t> buffer(kFullReadBlock);
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!whole_reads_.empty()) {
        WholeRead r = whole_reads_.front();
        whole_reads_.pop_front();
        ++active_;
        lock.unlock();
        const SizeClass& c = classes_[r.klass];
        const std::string& path = c.files[r.record].path;
        Probe& probe = work_[r.klass].probes[r.record];
        PartRead part = PartRead::kHashed;
        if (r.part == kWhole) {
          hash_whole_file(source_, path, buffer, probe);
        } else if (r.part == kJoin) {
          join_parts(source_, path, buffer, probe);
        } else {
          part = hash_part(source_, path, c.size_bytes, r.part, buffer, probe);
        }
        lock.lock();
        --active_;
        if (r.part < kJoin) {
          probe.part_failed |= part == PartRead::kFailed;
          probe.part_changed |= part == PartRead::kChanged;
          // The last part in queues the join, ahead of everything else: the file's class may
          // be waiting only for it.
          if (--probe.parts_left == 0 && !stopped_) {
            whole_reads_.push_front({r.klass, r.record, kJoin});
            ready_.notify_one();
          }
        } else {
          finish_read(r.klass);
        }
      } else if (may_start_probe()) {
        size_t k = cursor_;
        ClassWork& w = work_[k];
        size_t r = w.next_probe++;
        ++w.pending;
        ++started_beyond_prefix_;
        if (w.next_probe == classes_[k].files.size()) ++cursor_;
        ++active_;
        lock.unlock();
        probe_head_and_tail(source_, classes_[k].files[r].path, classes_[k].size_bytes, buffer,
                            w.probes[r]);
        lock.lock();
        --active_;
        finish_read(k);
      } else if (active_ == 0) {
        // Nothing queued, nothing to start, and no read that could queue more.
        ready_.notify_all();
        return;
      } else {
        ready_.wait(lock);
      }
    }
  }

  bool may_start_probe() const {
    if (stopped_ || cursor_ >= classes_.size()) return false;
    // The first unfinished class is always started, so the window never stalls the search.
    return cursor_ == prefix_ || started_beyond_prefix_ < std::max(window_, prefix_files_);
  }

  // Called with the lock held when one read of class k has finished.
  void finish_read(size_t k) {
    ClassWork& w = work_[k];
    --w.pending;
    if (w.pending > 0 || w.next_probe < classes_[k].files.size() || stopped_) return;
    if (!w.whole_pass) {
      w.whole_pass = true;
      queue_whole_reads(k);
      if (w.pending > 0) {
        ready_.notify_all();
        return;
      }
    }
    form_groups(k);
    w.done = true;
    while (prefix_ < classes_.size() && work_[prefix_].done) {
      for (const auto& g : work_[prefix_].groups) prefix_wasted_.push_back(g.wasted_bytes);
      prefix_files_ += classes_[prefix_].files.size();
      started_beyond_prefix_ -= classes_[prefix_].files.size();
      ++prefix_;
    }
    if (prefix_ < classes_.size() &&
        limit_is_settled(prefix_wasted_, limit_, possible_waste(classes_[prefix_]))) {
      stopped_ = true;
      whole_reads_.clear();
    }
    ready_.notify_all();
  }

  // The partial groups of class k, one entry per file on disk, and their whole-file reads.
  void queue_whole_reads(size_t k) {
    const SizeClass& c = classes_[k];
    ClassWork& w = work_[k];
    // Two index entries for the same device and inode (hard links, bind mounts, a path through
    // a linked folder) are one file: removing one "copy" would remove the other. The entry that
    // sorts first in the group order stands for it.
    std::map<std::pair<uint64_t, uint64_t>, size_t> by_identity;
    for (size_t r = 0; r < c.files.size(); ++r) {
      const Probe& p = w.probes[r];
      if (!p.readable) continue;
      auto [it, inserted] = by_identity.try_emplace({p.device, p.inode}, r);
      if (!inserted && duplicate_file_order(c.files[r], c.files[it->second])) it->second = r;
    }
    std::vector<bool> stands(c.files.size(), false);
    for (const auto& [identity, r] : by_identity) stands[r] = true;

    DigestMap<size_t> partial_map;
    for (size_t r = 0; r < c.files.size(); ++r) {
      if (stands[r]) partial_map[w.probes[r].partial].push_back(r);
    }
    w.partial_groups = keep_multi_member_groups(std::move(partial_map));
    for (const auto& members : w.partial_groups) {
      for (size_t r : members) {
        Probe& p = w.probes[r];
        if (p.full_known) continue;
        ++w.pending;
        if (c.size_bytes <= kSplitAbove) {
          whole_reads_.push_back({k, r, kWhole});
          continue;
        }
        // Whole parts, leaving at least one byte for the join to read.
        p.parts.resize(
            static_cast<size_t>((c.size_bytes - 1) / static_cast<int64_t>(kFullReadBlock)));
        p.parts_left = p.parts.size();
        for (size_t i = 0; i < p.parts.size(); ++i) whole_reads_.push_back({k, r, i});
      }
    }
  }

  void form_groups(size_t k) {
    SizeClass& c = classes_[k];
    ClassWork& w = work_[k];
    for (const auto& members : w.partial_groups) {
      DigestMap<size_t> full_map;
      for (size_t r : members) {
        const Probe& p = w.probes[r];
        if (p.full_ok) full_map[p.full].push_back(r);
      }
      for (auto& same : keep_multi_member_groups(std::move(full_map))) {
        std::vector<index::FileRecord> files;
        files.reserve(same.size());
        for (size_t r : same) files.push_back(std::move(c.files[r]));
        w.groups.push_back(make_group(c.size_bytes, std::move(files)));
      }
    }
  }

  ContentSource& source_;
  std::vector<SizeClass>& classes_;
  const uint64_t limit_;
  const size_t threads_;
  size_t window_;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<ClassWork> work_;
  std::deque<WholeRead> whole_reads_;
  size_t cursor_ = 0;  // the first class with first-pass reads not yet handed out
  size_t prefix_ = 0;  // classes before this one are finished
  size_t prefix_files_ = 0;
  size_t started_beyond_prefix_ = 0;  // first-pass reads handed out in classes from prefix_ on
  std::vector<int64_t> prefix_wasted_;
  size_t active_ = 0;  // reads running now
  bool stopped_ = false;
};

}  // namespace

bool duplicate_file_order(const index::FileRecord& a, const index::FileRecord& b) {
  if (a.modified_at.has_value() != b.modified_at.has_value()) return a.modified_at.has_value();
  if (a.modified_at && *a.modified_at != *b.modified_at) return *a.modified_at > *b.modified_at;
  return a.path < b.path;  // std::string compares bytes as unsigned char: UTF-8 byte order
}

bool duplicate_group_order(const DuplicateGroup& a, const DuplicateGroup& b) {
  return a.wasted_bytes > b.wasted_bytes;
}

std::vector<DuplicateGroup> group_size_classes(std::vector<SizeClass> classes, uint64_t limit,
                                               ContentSource& source) {
  std::vector<DuplicateGroup> groups;
  if (limit == 0) return groups;
  std::erase_if(classes, [](const SizeClass& c) { return c.files.size() < 2; });
  // The classes with the most possible waste go first, so that the search can stop once the
  // first `limit` groups can no longer change.
  std::stable_sort(classes.begin(), classes.end(), [](const SizeClass& a, const SizeClass& b) {
    return possible_waste(a) > possible_waste(b);
  });

  groups = Search(source, classes, limit, worker_count()).run();

  std::stable_sort(groups.begin(), groups.end(), duplicate_group_order);
  if (groups.size() > limit) groups.resize(static_cast<size_t>(limit));
  return groups;
}

Result<std::vector<DuplicateGroup>> find_duplicate_groups(const std::string& db_path,
                                                          uint64_t limit) {
  return find_duplicate_groups(db_path, limit, system_content_source());
}

Result<std::vector<DuplicateGroup>> find_duplicate_groups(const std::string& db_path,
                                                          uint64_t limit, ContentSource& source) {
  auto classes = read_size_classes(db_path);
  if (!classes.ok()) return classes.error();
  return group_size_classes(std::move(*classes), limit, source);
}

}  // namespace quillo::duplicates
