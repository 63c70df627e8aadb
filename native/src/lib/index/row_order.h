// The order of rows in a search: newest first by the recency key (modified_at, else
// created_at, else indexed_at), then by modified_at, created_at, name and id, each descending,
// absent times last. The statements sort by kRowOrder and the in-memory half by row_before;
// both give the same order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/index/records.h"

namespace quillo::index::search_internal {

// Newest first; rows equal in the recency key keep the order of the search indexes.
inline constexpr std::string_view kRowOrder =
    " ORDER BY COALESCE(modified_at, created_at, indexed_at) DESC, modified_at DESC,"
    " created_at DESC, name DESC, id DESC";

// What a search index holds of one row, in the order of kRowOrder.
struct RowKey {
  int64_t key = 0;
  std::optional<int64_t> modified_at;
  std::optional<int64_t> created_at;
  std::string name;
  int64_t id = 0;
};

// -1, 0, 1 as `a` comes before, ties with, or after `b` when ordered descending, NULL last.
inline int compare_desc(const std::optional<int64_t>& a, const std::optional<int64_t>& b) {
  if (a.has_value() != b.has_value()) return a ? -1 : 1;
  if (!a || *a == *b) return 0;
  return *a > *b ? -1 : 1;
}

// kRowOrder up to the name: -1, 0, 1 as `a` comes before, ties with, or after `b` by the
// recency key, modified_at and created_at. Callers that hold the name apart read it only on a
// tie.
inline int compare_recency(int64_t key_a, const std::optional<int64_t>& modified_a,
                           const std::optional<int64_t>& created_a, int64_t key_b,
                           const std::optional<int64_t>& modified_b,
                           const std::optional<int64_t>& created_b) {
  if (key_a != key_b) return key_a > key_b ? -1 : 1;
  if (int c = compare_desc(modified_a, modified_b); c != 0) return c;
  return compare_desc(created_a, created_b);
}

// The rest of kRowOrder, for rows that tie in compare_recency.
inline bool name_id_before(std::string_view name_a, int64_t id_a, std::string_view name_b,
                           int64_t id_b) {
  if (name_a != name_b) return name_a > name_b;
  return id_a > id_b;
}

// True when `a` comes before `b` in kRowOrder.
inline bool row_before(const RowKey& a, const RowKey& b) {
  if (int c =
          compare_recency(a.key, a.modified_at, a.created_at, b.key, b.modified_at, b.created_at);
      c != 0) {
    return c < 0;
  }
  return name_id_before(a.name, a.id, b.name, b.id);
}

RowKey key_of(const FileRecord& r);

}  // namespace quillo::index::search_internal
