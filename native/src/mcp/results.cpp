/*
 * Turns index records, duplicate groups and index totals into JSON for the assistant tools. The
 * item builders share one helper for optional times, and sizes go through size_text. A file list
 * is built from file items and then passed to add_list_cut, which reports whether more matched.
 * The functions keep no state, so they can be called in any order.
 */
#include "mcp/results.h"

#include "lib/platform/path_parts.h"
#include "mcp/text_formats.h"

namespace quillo::mcp {
namespace {

// An absent time becomes JSON null, so the key stays in the item instead of disappearing.
nlohmann::json optional_time_text(const std::optional<int64_t>& time) {
  if (!time) return nullptr;
  return local_time_text(*time);
}

}  // namespace

std::optional<std::string> parent_folder_text(std::string_view path) {
  if (const std::optional<std::string_view> parent = platform::parent_folder(path)) {
    return std::string(*parent);
  }
  // A bare name's folder is the empty text; only empty text and the root have none at all.
  if (platform::strip_trailing_separators(path).empty()) return std::nullopt;
  // "notes.txt" gets here: it has no parent, yet something is left after stripping separators.
  return std::string();
}

nlohmann::json file_result_item(const index::FileRecord& record) {
  nlohmann::json item = nlohmann::json::object();
  const std::optional<std::string> folder = parent_folder_text(record.path);
  item["folder"] = folder ? nlohmann::json(*folder) : nlohmann::json(nullptr);
  item["modified"] = optional_time_text(record.modified_at);
  item["name"] = record.name;
  item["path"] = record.path;
  item["size"] = size_text(record.size_bytes);
  item["type"] = record.extension;
  return item;
}

void add_list_cut(nlohmann::json& result, size_t found, const ListCut& cut, std::string_view noun) {
  // With a limit of 25, 26 items found means more matched; exactly 25 does not.
  const bool more = found > cut.limit;
  result["more_matched"] = more;
  if (!more) return;
  const std::string shown = std::to_string(cut.limit);
  std::string note = "More " + std::string(noun) + " matched than the " + shown + " shown (";
  // The cast keeps the comparison signed, since limit is unsigned and maximum is not.
  if (static_cast<int64_t>(cut.limit) < cut.maximum) {
    note += "limit can be raised to " + std::to_string(cut.maximum);
  } else {
    note += shown + " is the most one call returns";
  }
  result["note"] = note + ").";
}

nlohmann::json file_list_result(const std::vector<index::FileRecord>& records, const ListCut& cut) {
  nlohmann::json files = nlohmann::json::array();
  // Stops at the limit, so the extra record read to detect a cut is not returned.
  for (size_t i = 0; i < records.size() && i < cut.limit; ++i) {
    files.push_back(file_result_item(records[i]));
  }
  nlohmann::json result = nlohmann::json::object();
  // Counted before the move below, which leaves `files` empty.
  result["count"] = files.size();
  result["files"] = std::move(files);
  // Takes the number of records read, as the capped count could never exceed the limit.
  add_list_cut(result, records.size(), cut, "files");
  return result;
}

nlohmann::json folder_result_item(const index::FolderRecord& record) {
  nlohmann::json item = nlohmann::json::object();
  item["file_count"] = record.file_count;
  item["last_changed"] = optional_time_text(record.latest_modified);
  item["name"] = record.name;
  item["path"] = record.path;
  item["size"] = size_text(record.size_bytes);
  return item;
}

nlohmann::json duplicate_result_item(const duplicates::DuplicateGroup& group) {
  nlohmann::json copies = nlohmann::json::array();
  for (const index::FileRecord& file : group.files) copies.push_back(file.path);
  nlohmann::json item = nlohmann::json::object();
  item["copies"] = std::move(copies);
  item["size"] = size_text(group.size_bytes);
  item["wasted"] = size_text(group.wasted_bytes);
  return item;
}

nlohmann::json index_overview_result(const index::DashboardStats& stats,
                                     const std::vector<index::ScanRoot>& roots) {
  // Starting from an array makes an index without roots give [] rather than null.
  nlohmann::json folders = nlohmann::json::array();
  for (const index::ScanRoot& root : roots) folders.push_back(root.path);
  nlohmann::json result = nlohmann::json::object();
  result["file_count"] = stats.file_count;
  result["last_indexed"] = optional_time_text(stats.latest_indexed_at);
  result["total_size"] = size_text(stats.total_size_bytes);
  result["watched_folders"] = std::move(folders);
  return result;
}

}  // namespace quillo::mcp
