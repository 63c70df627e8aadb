// Running one assistant tool: reading its arguments, calling the index, the duplicate finder or
// the desktop, and building its result value.
//
// Arguments are read leniently: a text of the wrong type counts as missing, a `limit` that is
// not a JSON integer takes the tool's default, and the schemas that "tools/list" advertises are
// never enforced. Only the few required arguments make a call fail. The `path` of open_file and
// show_in_folder is taken exactly as given when that text is an indexed path (a file name may end
// in white space), and trimmed otherwise. Every failure is one
// message text and no partial value: the service's own text (the database's message, the
// desktop's text, the duplicate finder's text) or one of the messages below.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duplicates/duplicate_finder.h"
#include "lib/commands/file_actions.h"
#include "lib/index/store.h"
#include "lib/platform/clock.h"
#include "lib/platform/result.h"

namespace quillo::mcp {

inline constexpr char kSearchNeedsSomethingText[] =
    "Give a query, extensions, a folder or a changed window.";
inline constexpr char kQueryNeededText[] = "A query is needed.";
inline constexpr char kPathNeededText[] = "A path is needed.";
inline constexpr char kPathNotIndexedText[] =
    "That file isn't in Quillo's index. Use a path from search_files.";

// The words `changed` accepts (compared ignoring case), in the order they are advertised.
inline constexpr std::array<std::string_view, 4> kChangedWindows = {"today", "yesterday",
                                                                    "last week", "last month"};

// A tool's `limit`: taken when absent, and the most it accepts.
struct LimitBounds {
  int64_t default_limit;
  int64_t maximum;
};
inline constexpr LimitBounds kSearchFilesLimit{25, 200};
inline constexpr LimitBounds kRecentFilesLimit{20, 200};
// The folder search returns at most 200 folders; one more than the limit must fit in that to
// tell whether more matched, so the tool stops at 100.
inline constexpr LimitBounds kSearchFoldersLimit{20, 100};
inline constexpr LimitBounds kDuplicatesLimit{20, 100};

// What the tools reach outside the connection; tests replace parts of it.
struct ToolServices {
  // The time that date windows ("today", "last week") are measured from.
  const platform::Clock* clock = &platform::system_clock();
  // The duplicate finder: the database path and the most groups wanted.
  std::function<Result<std::vector<duplicates::DuplicateGroup>>(const std::string&, uint64_t)>
      find_duplicates = [](const std::string& db_path, uint64_t limit) {
        return duplicates::find_duplicate_groups(db_path, limit);
      };
  // Opening a file with its default application and showing it in the file manager. Both
  // return at once; the programs they start get none of this process's standard streams.
  std::function<Status(const std::string&)> open_file = [](const std::string& path) {
    return commands::open_indexed_file(path);
  };
  std::function<Status(const std::string&)> show_in_folder = [](const std::string& path) {
    return commands::reveal_in_explorer(path);
  };
};

// The member `name` when it is a JSON string, trimmed of white space; absent when missing, not
// a string, or blank.
std::optional<std::string> string_argument(const nlohmann::json& arguments, std::string_view name);

// The string items of `items` in order, unchanged (an empty text stays); other items skipped.
// Empty when `items` is not an array.
std::vector<std::string> string_list_argument(const nlohmann::json& items);

// The member `limit` when it is a JSON integer within the signed 64-bit range, else
// `default_limit`; then below 2 gives 1 and above `maximum` gives `maximum`.
int64_t limit_argument(const nlohmann::json& arguments, int64_t default_limit, int64_t maximum);
int64_t limit_argument(const nlohmann::json& arguments, const LimitBounds& bounds);

// `path` when it is given and is exactly (byte for byte) the path of a file in the index.
// Fails with kPathNeededText when absent, kPathNotIndexedText when not in `files`, or the
// database's message when the lookup fails.
Result<std::string> indexed_path_argument(index::Connection& conn,
                                          const std::optional<std::string>& path);

// A `changed` window that search_files refuses, with the accepted words:
// "Unknown changed window \"last year\". Use one of: today, yesterday, last week, last month."
std::string unknown_changed_window_text(std::string_view given);

// Runs the tool `name` (compared exactly) with `arguments` (an object). Returns the tool's
// result value, or its failure message; an unknown name fails with "Unknown tool {name}.".
// An exception thrown inside a tool is caught here and becomes the failure message.
Result<nlohmann::json> call_tool(std::string_view name, const nlohmann::json& arguments,
                                 index::Connection& conn, const std::string& db_path,
                                 const ToolServices& services = {});

}  // namespace quillo::mcp
