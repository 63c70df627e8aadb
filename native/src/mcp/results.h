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

// How far a list was cut: a tool asks for one item more than its limit, so that it knows
// whether more matched than it returns.
struct ListCut {
  size_t limit = 0;     // the most items returned
  int64_t maximum = 0;  // the highest limit the tool accepts
};

// Adds to a list result `more_matched` (whether `found`, the items read, exceeds `cut.limit`)
// and, when it does, `note`: one sentence saying so, naming the `noun` of the items and how to
// see more ("More files matched than the 25 shown (limit can be raised to 200).", or at the
// maximum "... (200 is the most one call returns).").
void add_list_cut(nlohmann::json& result, size_t found, const ListCut& cut, std::string_view noun);

// {count, files, more_matched[, note]}: one file item per record, in order, the first
// `cut.limit` of them; see add_list_cut.
nlohmann::json file_list_result(const std::vector<index::FileRecord>& records, const ListCut& cut);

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
