// The values that successful assistant tools return: short items made for an assistant to read,
// sizes and times as texts, and none of a record's bookkeeping fields (ids, indexing times, scan
// roots). Every value is a generic JSON value, so its members are written in ascending byte
// order of their keys. Building a value never fails.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duplicates/duplicate_group.h"
#include "lib/index/records.h"

namespace quillo::mcp {

// The folder that holds `path`: the text before its last component, without the separators
// between the two, except that the root keeps its "/" ("/notes.txt" -> "/"). Trailing
// separators are ignored ("/a/b/" -> "/a"). Absent when there is no last component ("", "/");
// "" for a single component without any separator.
std::optional<std::string> parent_folder_text(std::string_view path);

// {folder, modified, name, path, size, type}: `folder` from parent_folder_text (null when
// absent), `modified` the local time text of modified_at (null when absent), `size` the size
// text, `type` the extension.
nlohmann::json file_result_item(const index::FileRecord& record);

// {count, files}: one file item per record, in order.
nlohmann::json file_list_result(const std::vector<index::FileRecord>& records);

// {file_count, last_changed, name, path, size}: `last_changed` the local time text of
// latest_modified (null when absent).
nlohmann::json folder_result_item(const index::FolderRecord& record);

// {copies, size, wasted}: the paths of the group's files in its order, and the size texts of
// one copy and of the wasted bytes.
nlohmann::json duplicate_result_item(const duplicates::DuplicateGroup& group);

// {file_count, last_indexed, total_size, watched_folders}: the totals, the local time text of
// the newest indexing time (null for an empty index), the size text of the total size and the
// roots' paths in the given order.
nlohmann::json index_overview_result(const index::DashboardStats& stats,
                                     const std::vector<index::ScanRoot>& roots);

}  // namespace quillo::mcp
