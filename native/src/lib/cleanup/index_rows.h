// The index rows that follow a batch of moved files, written with one statement each for all
// of them: the full-text table flushes what it has gathered at every statement that writes
// it inside a transaction, so one statement per file made its upkeep the larger part of a
// clean-up.
#pragma once

#include <string>
#include <vector>

#include "lib/index/store.h"
#include "lib/platform/clock.h"
#include "lib/platform/result.h"

namespace quillo::cleanup {

// One file that now stands at `path`, to be indexed there under `source_root`.
struct IndexedAt {
  std::string path;
  std::string source_root;
};

// Inserts or updates the row of each file in `now_at` from its current metadata, as index_file
// does (a file whose metadata cannot be read is left out), then deletes the rows of every
// path in `gone_from`. Runs inside the caller's transaction, if any.
Status update_index_rows(index::Connection& conn, const std::vector<IndexedAt>& now_at,
                         const std::vector<std::string>& gone_from, const platform::Clock& clock);

}  // namespace quillo::cleanup
