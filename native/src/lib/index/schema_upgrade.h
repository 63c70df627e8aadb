// Bringing a database file to the schema of schema.h: what is missing is made, an earlier form
// of the full-text table is replaced, and a bulk load's dropped indexes are built again. Every
// operation works on the caller's connection and fails with the database's message.
#pragma once

#include <span>
#include <vector>

#include "lib/index/database.h"
#include "lib/index/schema.h"
#include "lib/platform/result.h"

namespace quillo::index {

// Creates every missing table, index, the full-text table and its triggers, and the history
// tables (schema_objects(), in that order), stopping at the first failing statement (what ran
// before stays). Then rebuilds the
// full-text index when it holds no document while `files` has rows: that repairs a database
// whose rows were written before its full-text table or its triggers existed. On a full
// schema it changes nothing.
//
// The full-text table indexes for each row the text that searches compare their lower-cased
// words with: the row's `search_tokens`, or its path lower-cased by SQLite's lower() when
// `search_tokens` is empty (the view files_fts_text). A database whose full-text table still
// reads its text from `files` itself (an earlier form: `name` and `path` as they stand, or
// `search_tokens` holding the name and the path in every row) is brought to that form in one
// transaction: the old table and its triggers are dropped, every row's `search_tokens` is
// rewritten as index_file writes it, and the new objects are made and filled. Before any
// rebuild, rows whose `search_tokens` is not what index_file writes are rewritten.
Status ensure_schema(Connection& conn);

// Drops the schema's indexes on `files` (file_indexes) that the database holds, in one
// transaction, and returns what it dropped, oldest first. For a bulk load: rows reach a table
// without indexes at a fraction of the cost of keeping each index in step, and an index built
// afterwards from the finished table costs one sort. The index that the UNIQUE path makes, the
// full-text table and its triggers are left as they are, so it stays in step with `files`
// throughout. Fails with the database's message, dropping nothing.
Result<std::vector<SchemaObject>> drop_file_indexes(Connection& conn);
// Creates those of `indexes` that are missing, by their own statements, in one transaction (so
// a process stopped meanwhile leaves none of them half made). Fails with the database's
// message, creating none.
Status restore_file_indexes(Connection& conn, std::span<const SchemaObject> indexes);

}  // namespace quillo::index
