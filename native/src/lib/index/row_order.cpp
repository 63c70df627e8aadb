#include "lib/index/row_order.h"

namespace quillo::index::search_internal {

// -1, 0, 1 as `a` comes before, ties with, or after `b` when ordered descending, NULL last.
int compare_desc(const std::optional<int64_t>& a, const std::optional<int64_t>& b) {
  if (a.has_value() != b.has_value()) return a ? -1 : 1;
  if (!a || *a == *b) return 0;
  return *a > *b ? -1 : 1;
}

bool row_before(const RowKey& a, const RowKey& b) {
  if (a.key != b.key) return a.key > b.key;
  if (int c = compare_desc(a.modified_at, b.modified_at); c != 0) return c < 0;
  if (int c = compare_desc(a.created_at, b.created_at); c != 0) return c < 0;
  if (a.name != b.name) return a.name > b.name;
  return a.id > b.id;
}

RowKey key_of(const FileRecord& r) {
  RowKey k;
  k.key = r.modified_at ? *r.modified_at : r.created_at ? *r.created_at : r.indexed_at;
  k.modified_at = r.modified_at;
  k.created_at = r.created_at;
  k.name = r.name;
  k.id = r.id;
  return k;
}

}  // namespace quillo::index::search_internal
