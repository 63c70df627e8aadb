// Generated file trees for benchmarks: a deterministic tree of N files with names, folder
// depths, extensions, sizes and times like those of a user's home folder.
//
// Sizes are set with ftruncate, so the files are sparse and the tree costs little disk space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/platform/result.h"

namespace quillo::bench {

struct CorpusOptions {
  std::string root;          // created when missing; must not already hold a corpus
  uint64_t files = 100'000;  // regular files to create
  uint64_t seed = 42;        // the same seed and count give the same tree
  int max_depth = 9;         // deepest folder level below the root
  double files_per_folder = 20.0;
};

struct CorpusSummary {
  uint64_t files = 0;
  uint64_t folders = 0;
};

// Creates the tree. Fails with the first operating-system failure's text.
Result<CorpusSummary> generate_corpus(const CorpusOptions& options);

// Reads the corpus flags (--files=N, --seed=N, --max-depth=N, --corpus=PATH) out of `args` into
// `options`, leaving the other arguments in `args` in their order. Fails on a malformed value.
Status parse_corpus_flags(std::vector<std::string>& args, CorpusOptions& options);

// The flag-driven entry: parses the corpus flags from argv, generates the tree and prints a
// one-line summary. Returns a process exit code (0 on success).
int corpus_main(int argc, char** argv);

}  // namespace quillo::bench
