// A generated tree of files for measuring the duplicate finder: mostly unique files, about a
// third of them in groups of identical copies, plus files that share a group's size but differ
// in content, some only in a middle byte, some only in their first or last byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillo::bench {

struct DuplicatesCorpusSpec {
  size_t files = 20000;
  uint64_t total_bytes = 2ull << 30;
  uint64_t seed = 42;
};

struct DuplicatesCorpus {
  std::vector<std::string> paths;  // every file written
  uint64_t bytes = 0;
  size_t planted_groups = 0;     // groups of identical copies written on purpose
  size_t planted_in_groups = 0;  // files in those groups
};

// Writes the corpus under `root` (created when missing). Deterministic for a given spec.
DuplicatesCorpus write_duplicates_corpus(const std::string& root, const DuplicatesCorpusSpec& spec);

}  // namespace quillo::bench
