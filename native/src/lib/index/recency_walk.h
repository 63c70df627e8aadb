// The walk of the search indexes newest first: merged cursors, one per extension (or one in
// all), reading index entries in kRowOrder without reading the rows themselves.
#pragma once

#include <string>
#include <vector>

#include "lib/index/candidate_ids.h"
#include "lib/index/row_order.h"
#include "lib/index/store.h"

namespace quillo::index::search_internal {

// One ordered source of index entries, newest first. The name is read only when it is needed:
// to keep the entry, or to order it against an entry of another source equal in every other
// key.
struct Cursor {
  Statement stmt;
  bool live = false;
  bool name_read = false;
  RowKey row;

  Status advance() {
    auto step = stmt.step();
    if (!step.ok()) return step.error();
    live = *step;
    name_read = false;
    if (live) {
      row.modified_at = stmt.column_optional_int64(1);
      row.created_at = stmt.column_optional_int64(2);
      row.key = row.modified_at  ? *row.modified_at
                : row.created_at ? *row.created_at
                                 : stmt.column_int64(0);
      row.id = stmt.column_int64(4);
    }
    return {};
  }
  const RowKey& with_name() {
    if (!name_read) {
      row.name = stmt.column_text(3);
      name_read = true;
    }
    return row;
  }
};

// The extensions as one JSON array text, bound as a single parameter that the statement
// unpacks.
std::string extension_list_json(const std::vector<std::string>& extensions);

// Opens the walk's cursors, each positioned on its first entry: one in all when the list is
// empty, one per extension up to a few, else one for the whole list. Sets `indexed` to false,
// returning no cursor, when the database lacks the search indexes.
Result<std::vector<Cursor>> open_walk(Connection& conn, const IdSet* members,
                                      const ExtensionSet& extension_set, const DateWindow& window,
                                      bool& indexed);

// The cursor holding the next entry in row order, or null when every cursor is done.
Cursor* next_cursor(std::vector<Cursor>& cursors);

// The newest index entries (at most kRowLimit) that are in `members` (all when null), whose
// extension is in the list and whose record date lies in the window, in row order. Sets
// `indexed` to false, returning nothing, when the database lacks the search indexes.
Result<std::vector<RowKey>> walk_newest(Connection& conn, const IdSet* members,
                                        const ExtensionSet& extensions, const DateWindow& window,
                                        bool& indexed);

}  // namespace quillo::index::search_internal
