#include "duplicates/duplicate_finder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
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
};

// Feeds `hasher` from `offset` until a read returns nothing; false when a read fails.
bool hash_to_end(ContentFile& file, int64_t offset, std::vector<uint8_t>& buffer,
                 Blake3Hasher& hasher) {
  for (;;) {
    auto n = read_fully(file, offset, buffer.data(), buffer.size());
    if (!n.ok()) return false;
    if (*n == 0) return true;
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

// Runs job(i, worker) for every i below n on up to `threads` threads; `worker` names the thread
// so that each can keep a buffer of its own.
void parallel_for(size_t n, size_t threads, const std::function<void(size_t, size_t)>& job) {
  threads = std::min(threads, n);
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i) job(i, 0);
    return;
  }
  std::atomic<size_t> next{0};
  std::vector<std::jthread> pool;
  pool.reserve(threads);
  for (size_t w = 0; w < threads; ++w) {
    pool.emplace_back([&, w] {
      for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) job(i, w);
    });
  }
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

// One candidate file of a batch: which class, which record.
struct Slot {
  size_t klass;
  size_t record;
};

// Hashes a batch of size classes and appends their groups to `groups`, in class order.
void examine_batch(ContentSource& source, std::vector<SizeClass>& classes, size_t first,
                   size_t last, size_t threads, std::vector<std::vector<uint8_t>>& buffers,
                   std::vector<DuplicateGroup>& groups) {
  std::vector<Slot> slots;
  for (size_t k = first; k < last; ++k) {
    for (size_t r = 0; r < classes[k].files.size(); ++r) slots.push_back({k, r});
  }
  std::vector<Probe> probes(slots.size());
  std::vector<size_t> slot_base(last - first + 1, 0);
  for (size_t k = first; k < last; ++k) {
    slot_base[k - first + 1] = slot_base[k - first] + classes[k].files.size();
  }
  auto probe_of = [&](size_t k, size_t r) -> Probe& { return probes[slot_base[k - first] + r]; };

  parallel_for(slots.size(), threads, [&](size_t i, size_t w) {
    const Slot& s = slots[i];
    const SizeClass& c = classes[s.klass];
    probe_head_and_tail(source, c.files[s.record].path, c.size_bytes, buffers[w], probes[i]);
  });

  // Per class: one entry per file on disk, then the partial groups.
  std::vector<std::vector<std::vector<size_t>>> partial_groups(last - first);
  std::vector<Slot> full_jobs;
  for (size_t k = first; k < last; ++k) {
    const SizeClass& c = classes[k];
    // Two index entries for the same device and inode (hard links, bind mounts, a path through
    // a linked folder) are one file: removing one "copy" would remove the other. The entry that
    // sorts first in the group order stands for it.
    std::map<std::pair<uint64_t, uint64_t>, size_t> by_identity;
    for (size_t r = 0; r < c.files.size(); ++r) {
      const Probe& p = probe_of(k, r);
      if (!p.readable) continue;
      auto [it, inserted] = by_identity.try_emplace({p.device, p.inode}, r);
      if (!inserted && duplicate_file_order(c.files[r], c.files[it->second])) it->second = r;
    }
    std::vector<bool> stands(c.files.size(), false);
    for (const auto& [identity, r] : by_identity) stands[r] = true;

    DigestMap<size_t> partial_map;
    for (size_t r = 0; r < c.files.size(); ++r) {
      if (stands[r]) partial_map[probe_of(k, r).partial].push_back(r);
    }
    partial_groups[k - first] = keep_multi_member_groups(std::move(partial_map));
    for (const auto& members : partial_groups[k - first]) {
      for (size_t r : members) {
        if (!probe_of(k, r).full_known) full_jobs.push_back({k, r});
      }
    }
  }

  // Largest files first, so that one long file does not start last and hold up the batch.
  std::stable_sort(full_jobs.begin(), full_jobs.end(), [&](const Slot& a, const Slot& b) {
    return classes[a.klass].size_bytes > classes[b.klass].size_bytes;
  });
  parallel_for(full_jobs.size(), threads, [&](size_t i, size_t w) {
    const Slot& s = full_jobs[i];
    hash_whole_file(source, classes[s.klass].files[s.record].path, buffers[w],
                    probe_of(s.klass, s.record));
  });

  for (size_t k = first; k < last; ++k) {
    SizeClass& c = classes[k];
    for (const auto& members : partial_groups[k - first]) {
      DigestMap<size_t> full_map;
      for (size_t r : members) {
        const Probe& p = probe_of(k, r);
        if (p.full_ok) full_map[p.full].push_back(r);
      }
      for (auto& same : keep_multi_member_groups(std::move(full_map))) {
        std::vector<index::FileRecord> files;
        files.reserve(same.size());
        for (size_t r : same) files.push_back(std::move(c.files[r]));
        groups.push_back(make_group(c.size_bytes, std::move(files)));
      }
    }
  }
}

// True when no size class from `next` on can change the first `limit` groups: every group it
// could form wastes at most size * (files - 1), and groups that tie may come in any order.
bool limit_is_settled(const std::vector<DuplicateGroup>& groups, uint64_t limit,
                      int64_t next_bound) {
  if (groups.size() < limit) return false;
  std::vector<int64_t> wasted;
  wasted.reserve(groups.size());
  for (const auto& g : groups) wasted.push_back(g.wasted_bytes);
  auto nth = wasted.begin() + static_cast<std::ptrdiff_t>(limit - 1);
  std::nth_element(wasted.begin(), nth, wasted.end(), std::greater<>());
  return *nth >= next_bound;
}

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

  const size_t threads = worker_count();
  std::vector<std::vector<uint8_t>> buffers(threads, std::vector<uint8_t>(kFullReadBlock));
  // Batches grow geometrically: small ones first, where a small limit is settled soonest, larger
  // ones later so the threads stay busy.
  size_t batch_files = 4 * threads;
  size_t k = 0;
  while (k < classes.size()) {
    size_t end = k;
    size_t files = 0;
    while (end < classes.size() && files < batch_files) files += classes[end++].files.size();
    examine_batch(source, classes, k, end, threads, buffers, groups);
    k = end;
    if (k < classes.size() && limit_is_settled(groups, limit, possible_waste(classes[k]))) break;
    batch_files *= 2;
  }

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
