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
int compare_desc(const std::optional<int64_t>& a, const std::optional<int64_t>& b);
// True when `a` comes before `b` in kRowOrder.
bool row_before(const RowKey& a, const RowKey& b);
RowKey key_of(const FileRecord& r);

}  // namespace quillo::index::search_internal
