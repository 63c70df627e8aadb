/*
 * Turns a file record into the key that row_before compares.
 */
#include "lib/index/row_order.h"

namespace quillo::index::search_internal {

RowKey key_of(const FileRecord& r) {
  RowKey k;
  // Presence decides, as in COALESCE: a modified_at of 0 still wins.
  k.key = r.modified_at ? *r.modified_at : r.created_at ? *r.created_at : r.indexed_at;
  k.modified_at = r.modified_at;
  k.created_at = r.created_at;
  k.name = r.name;
  k.id = r.id;
  return k;
}

}  // namespace quillo::index::search_internal
