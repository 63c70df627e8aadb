// One root's part of a pass: walk the root, compare what the walk meets with the rows the
// index holds for it, write the new and changed files in batches (as a bulk load when many are
// written), and delete the rows of files the walk no longer finds, except below a folder whose
// listing failed. Files and folders left out for their names or paths are counted for the pass.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/index/index_shared.h"
#include "lib/index/name_rules.h"
#include "lib/index/pass_options.h"
#include "lib/index/store.h"
#include "lib/platform/dir_walker.h"
#include "lib/platform/result.h"

namespace quillo::index {

// Paths that a walk met.
using SeenPaths = std::unordered_set<std::string_view>;

// The keys of `known` that are not in `seen`, in the map's order. (The pass takes each file it
// meets out of its map, so it asks with an empty set for what is left.)
std::vector<std::string> find_stale_paths(const KnownFiles& known, const SeenPaths& seen);

// Files and folders the walks of a pass leave out for their names or paths (PathTrouble), told
// in the status once per pass, since otherwise they would be missing without a word. Counted
// on the walk's threads.
class LeftOut {
 public:
  // Counts an entry judged kNotUtf8 or kTooLong.
  void add(WalkVerdict why, const platform::WalkEntry& entry);
  // Adds one error per reason that left anything out, saying how many files and folders.
  void report(IndexShared& shared) const;

 private:
  struct Tally {
    std::atomic<uint64_t> files{0};
    std::atomic<uint64_t> folders{0};
  };
  static void report(IndexShared& shared, const Tally& tally, const std::string& why);

  Tally not_utf8_;
  Tally too_long_;
};

// Walks one root and brings its rows up to date. Returns false when the file limit stopped it
// (nothing is then deleted); fails when the root's known files cannot be read, with nothing of
// the root written. Every other failure is recorded in the status's errors. `counter` counts
// the files met over all roots of the pass; `progress_at` is when the status was last sent.
Result<bool> sync_root(IndexShared& shared, Connection& conn, const std::string& root,
                       const PassOptions& options, uint64_t& counter,
                       std::chrono::steady_clock::time_point& progress_at, LeftOut& left_out);

}  // namespace quillo::index
