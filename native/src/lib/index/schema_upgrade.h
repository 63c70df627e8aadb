// Bringing a database file to the schema of schema.h: what is missing is made, an earlier form
// of the full-text table is replaced, and a bulk load's dropped indexes are built again. Every
// operation works on the caller's connection and fails with the database's message.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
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
// indexes `name` and `path` as they stand (the first form) is brought to that form in one
// transaction: the old table and its triggers are dropped, every row's `search_tokens` is
// rewritten as index_file writes it, and the new objects are made and filled. One whose table
// reads `search_tokens` from `files` (the release before) keeps its index and is declared
// anew in one short transaction (adopt_full_text_view); its rows are rewritten later, in
// steps. Before any rebuild, rows whose `search_tokens` is not what index_file writes are
// rewritten. The full-text index's merging is put back to kFullTextMerging when a bulk load
// left it otherwise.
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

// How many segments of one size the full-text index gathers before it merges them into one,
// a setting the index keeps: SQLite's own 4 for every write, and more for a bulk load, whose
// rows each get written into fewer merges that way (a first pass of 750,000 files took a
// fifth less time) while searches find the segments no slower. ensure_schema puts the setting
// of a bulk load stopped before its end back.
inline constexpr int kFullTextMerging = 4;
inline constexpr int kBulkFullTextMerging = 16;
// The setting as the index holds it; kFullTextMerging when it was never set.
Result<int64_t> full_text_merging(Connection& conn);
Status set_full_text_merging(Connection& conn, int segments);

// The upgrade of a stored database whose full-text table read `search_tokens` straight from
// `files` (every row holding its lower-cased name and path there) to the present form, in
// which the table reads its text through the view files_fts_text and most rows keep an empty
// `search_tokens`.
//
// The upgrade never stops searches from answering as before, nor holds the write lock for
// longer than one short step:
//  1. adopt_full_text_view (run by ensure_schema, one short transaction): the table is declared
//     to read through the view and the triggers are replaced by the present ones. Both forms of
//     a row's text stay right for the index: the view gives a row's `search_tokens` whenever it
//     is not empty, and every row of the earlier form holds a non-empty one. The table
//     upgrade_search_tokens_pending records that the rows are still to be rewritten, and from
//     which row id on.
//  2. rewrite_search_tokens_step: the next rows by id get the `search_tokens` index_file writes
//     now, in one transaction of their own; the triggers hand the index each row's new text.
//     Once every row is rewritten, the steps merge the full-text index's segments a bounded
//     amount at a time, so that the entries the old texts left, marked deleted, give their
//     space back. The step that finds nothing more to merge drops the pending table.
// A crash between or inside steps loses at most the step under way; the next run goes on from
// the recorded row id. A second process opening the database meanwhile finds the present
// schema and makes nothing again.

// True when the full-text table reads `search_tokens` from `files` (the release before).
Result<bool> reads_search_tokens_from_files(Connection& conn);

// Step 1 above, when the table still reads from `files` once the write lock is held;
// otherwise nothing. Run by ensure_schema.
Status adopt_full_text_view(Connection& conn);

// The upgrade of a database of the release before, whose full-text table indexed the whole of
// every ASCII path (its rows holding "" as `search_tokens`), to the present form, which
// indexes such a path below its root (kIndexedByRule): in one short transaction the view and
// the triggers are replaced, the new view giving a row holding "" the text it was indexed
// with, and the rewrite of step 2 above is recorded as pending from the first row, rows
// being rewritten later in steps. Nothing when the view is the present one once the write
// lock is held. Run by ensure_schema.
Status adopt_text_below_roots(Connection& conn);

// True while rows of the earlier form may remain to be rewritten.
Result<bool> search_tokens_rewrite_pending(Connection& conn);

// Step 2 above for at most `rows` rows: answers true while rows remain after it. Without a
// pending rewrite it does nothing and answers false.
inline constexpr int64_t kRewriteStepRows = 2'000;
Result<bool> rewrite_search_tokens_step(Connection& conn, int64_t rows = kRewriteStepRows);

// Every step of a pending rewrite, one after another, then the log cut back. `between_steps`
// (returning a Status, whose failure stops the rewrite and is returned) runs after each step
// that leaves rows to do. Meanwhile the connection's commits only append to the log: the
// checkpoint SQLite runs after a commit would do again what between_write_steps does next.
Status rewrite_search_tokens(Connection& conn, int64_t rows,
                             const std::function<Status()>& between_steps);

// The pending rewrite of the database at `database` on a thread of its own, on its own
// connection, steps of kRewriteStepRows rows parted by between_write_steps, so that the
// commands, the indexing pass and the watcher write beside it and the log stays bounded.
// Returns at once; a failure leaves the rest to the next start. `done` runs on that thread
// once its connection is closed.
void rewrite_search_tokens_in_background(std::string database, std::function<void()> done);

}  // namespace quillo::index
