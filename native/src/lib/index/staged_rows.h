// The set-wise writes and deletes that the pass's batches and the watcher's chunks make inside
// a transaction of their own: the rows reach `files` in one statement that reads them where they
// are, and the paths are gathered in a table of the connection's temporary database and go in
// one statement (two for a delete with the rows below).
// Row by row, every statement inside the transaction makes the full-text table flush what it
// holds as a segment of its own, and merging those segments costs several times the writing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/index/store.h"
#include "lib/platform/result.h"

namespace quillo::index {

// The staged write inside the caller's open transaction: one statement for all of `rows`,
// each written as index_file would write it, which writes nothing when `source_root` is no
// longer listed. Returns the number of rows written; fails with the database's message, leaving
// the transaction to the caller.
Result<int64_t> write_rows_in_transaction(Connection& conn, const std::vector<FileRow>& rows,
                                          std::string_view source_root);

// The staged delete inside the caller's open transaction: the rows of `paths` (exact texts) go
// in one statement, and with `below` every row below each of them in a second one. Returns the
// number of rows deleted; fails with the database's message, leaving the transaction to the
// caller.
Result<int64_t> delete_rows_in_transaction(Connection& conn, std::span<const std::string> paths,
                                           bool below);

}  // namespace quillo::index
