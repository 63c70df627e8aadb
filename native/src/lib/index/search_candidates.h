// The database half of a file search up to the choice of rows: the rows that the tokens, the
// extension list, the date window and the folder leave, newest first, and the read transaction
// that the walk and the reads after it share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/index/candidate_ids.h"
#include "lib/index/row_order.h"
#include "lib/index/store.h"

namespace quillo::index::search_internal {

// The database half up to the choice of rows: either the rows themselves (read directly) or
// the index entries of the rows, still to be read.
struct Candidates {
  bool direct = false;
  std::vector<FileRecord> rows;  // when direct: in row order, at most kRowLimit
  std::vector<RowKey> keys;      // otherwise: in row order, at most kRowLimit
};

// The newest rows, at most kRowLimit, that hold every full-text phrase of the tokens, whose
// extension `exts` admits, whose date lies in the window and whose path lies in the folder
// (a text without trailing separators; any path when none). Few full-text matches are read
// and sorted directly; more are taken from the walk of the search indexes, or from one plain
// statement when the database lacks them.
Result<Candidates> find_candidates(Connection& conn, const std::vector<std::string>& tokens,
                                   const ExtensionSet& exts, const DateWindow& window,
                                   const std::optional<std::string>& folder);

// The walk and the reads after it must see one state of the index, as a single statement
// would, even while another connection writes: they run inside one read transaction, unless
// the caller already holds one. Opens it into `snapshot` when needed.
Status open_snapshot(Connection& conn, std::optional<Transaction>& snapshot);

}  // namespace quillo::index::search_internal
