// The seven tools that assistant applications may call, as "tools/list" advertises them: name,
// description, the JSON Schema of the arguments and two behaviour hints. The schemas are
// advertised only; the tools read their arguments leniently (see tool_calls.h).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::mcp {

// search_files, search_folders, recent_files, index_overview, find_duplicates, open_file,
// show_in_folder, in this order. Built afresh on every call; always the same list.
nlohmann::json tool_definitions();

}  // namespace quillo::mcp
