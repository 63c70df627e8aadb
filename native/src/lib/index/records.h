// The records the index and its searches deal in. Plain values: each owns its texts and lists,
// nothing points into another record or into the database. Field order is the order of the
// JSON keys (see records_json.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillo::index {

// One indexed file: one row of `files`.
struct FileRecord {
  int64_t id = 0;
  std::string path;
  std::string name;
  std::string extension;  // lower case, no dot, empty when none
  int64_t size_bytes = 0;
  std::optional<int64_t> created_at;
  std::optional<int64_t> modified_at;
  int64_t indexed_at = 0;
  std::string source_root;

  bool operator==(const FileRecord&) const = default;
};

inline FileRecord clone_file_record(const FileRecord& r) { return r; }

// One folder the user chose to index: one row of `scan_roots`.
struct ScanRoot {
  int64_t id = 0;
  std::string path;
  int64_t added_at = 0;

  bool operator==(const ScanRoot&) const = default;
};

// One folder-search result.
struct FolderRecord {
  std::string path;
  std::string name;
  int64_t file_count = 0;
  int64_t size_bytes = 0;
  std::optional<int64_t> latest_modified;
  std::string source_root;

  bool operator==(const FolderRecord&) const = default;
};

// One entry of the folder tree.
struct FolderChild {
  std::string path;
  std::string name;
  int64_t file_count = 0;

  bool operator==(const FolderChild&) const = default;
};

// Progress of indexing, shared between the indexing thread and the commands.
struct IndexStatus {
  bool indexing = false;
  uint64_t checked_files = 0;
  std::optional<std::string> current_folder;
  std::optional<int64_t> last_completed_at;
  std::vector<std::string> errors;  // oldest first, at most the 20 latest

  bool operator==(const IndexStatus&) const = default;
};

// Totals of the index.
struct DashboardStats {
  int64_t folder_count = 0;
  int64_t file_count = 0;
  std::optional<int64_t> latest_indexed_at;
  int64_t total_size_bytes = 0;

  bool operator==(const DashboardStats&) const = default;
};

// The argument of `search_files` and `search_folders`; every field optional.
struct SearchRequest {
  std::optional<std::string> keywords;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> extensions;
  std::optional<std::string> extension;
  std::optional<std::string> folder_path;
  std::optional<std::string> rough_time;
  std::optional<int64_t> date_from;
  std::optional<int64_t> date_to;
  std::optional<int64_t> limit;

  bool operator==(const SearchRequest&) const = default;
};

}  // namespace quillo::index
