/*
 * Carries out one assistant tool call and turns its outcome into either a JSON result or a single
 * failure text. Control enters at call_tool, which guards run_tool against exceptions; run_tool
 * picks the handler by name, and the handler reads its arguments through the lenient readers
 * before it queries the index or calls a service. The tools that return lists ask for one entry
 * more than the limit, so a surplus entry reveals that the list was cut. Nothing is remembered
 * between calls here: connection, database path and services come from the caller.
 */
#include "mcp/tool_calls.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "lib/index/file_search.h"
#include "lib/index/folder_search.h"
#include "lib/index/recent_files.h"
#include "lib/json/writer.h"
#include "lib/platform/unicode.h"
#include "mcp/results.h"

namespace quillo::mcp {
namespace {

using nlohmann::json;

// Only the given text is lowered, so the entries of kChangedWindows must stay in lower case to
// match. "Last Week" passes; "last  week" with two spaces does not.
bool is_changed_window(std::string_view text) {
  const std::string word = platform::to_lower(text);
  return std::find(kChangedWindows.begin(), kChangedWindows.end(), word) != kChangedWindows.end();
}

// EXISTS yields one row holding 1 or 0, so a path that is not indexed comes back as false, while
// an error means that the database itself failed. The path is bound as a parameter, so quotes in a
// file name need no escaping.
Result<bool> path_is_indexed(index::Connection& conn, const std::string& path) {
  static constexpr std::string_view kSql = "SELECT EXISTS (SELECT 1 FROM files WHERE path = ?1)";
  Result<index::Statement> stmt = conn.prepare_cached(kSql);
  if (!stmt) return stmt.error();
  if (Status bound = stmt->bind_text(1, path); !bound) return bound.error();
  Result<bool> row = stmt->step();
  if (!row) return row.error();
  return *row && stmt->column_int64(0) != 0;
}

// The member `path` of open_file and show_in_folder. A file name here may end in white space,
// so a text that is exactly an indexed path is taken as given; any other text is trimmed like
// every text argument, so blanks an assistant put around a path do no harm.
Result<std::string> requested_indexed_path(index::Connection& conn, const json& arguments) {
  // A value here proves that `arguments` is an object whose "path" is a string, which the at() and
  // get_ref() below rely on; they would throw otherwise.
  const std::optional<std::string> trimmed = string_argument(arguments, "path");
  if (trimmed) {
    const std::string& given = arguments.at("path").get_ref<const std::string&>();
    // When trimming changed nothing, indexed_path_argument does the one lookup needed. Otherwise
    // the untrimmed text goes first: for "/a/b.txt " an indexed file whose name ends in the blank
    // wins, even if "/a/b.txt" is indexed too.
    if (given != *trimmed) {
      Result<bool> exact = path_is_indexed(conn, given);
      if (!exact) return exact.error();
      if (*exact) return given;
    }
  }
  // A missing or blank path also arrives here and fails with kPathNeededText.
  return indexed_path_argument(conn, trimmed);
}

// Refuses a call without any criterion and one with an unknown window before the database is
// touched.
Result<json> search_files(const json& arguments, index::Connection& conn,
                          const ToolServices& services) {
  std::vector<std::string> extensions;
  if (arguments.is_object()) {
    if (const auto it = arguments.find("extensions"); it != arguments.end()) {
      // Items are not trimmed or checked. An array without strings, such as [5], leaves the list
      // empty and so does not count as a criterion below, whereas [""] does.
      extensions = string_list_argument(*it);
    }
  }
  const std::optional<std::string> query = string_argument(arguments, "query");
  const std::optional<std::string> folder = string_argument(arguments, "folder");
  const std::optional<std::string> changed = string_argument(arguments, "changed");
  if (!query && extensions.empty() && !folder && !changed) {
    return make_error(kSearchNeedsSomethingText);
  }
  // An unknown word would quietly search without any time window, which a model would take
  // for files of that window.
  if (changed && !is_changed_window(*changed)) {
    return make_error(unknown_changed_window_text(*changed));
  }
  const int64_t limit = limit_argument(arguments, kSearchFilesLimit);
  index::SearchRequest request;
  request.keywords = query;
  // Moved from only after the emptiness check above has read it.
  request.extensions = std::move(extensions);
  request.folder_path = folder;
  request.rough_time = changed;
  // With the default limit of 25 this asks for 26 rows; a 26th row shows that more files matched.
  // The addition cannot overflow, because limit_argument has already capped the value.
  request.limit = limit + 1;
  Result<std::vector<index::FileRecord>> found =
      index::run_file_search(conn, request, *services.clock);
  if (!found) return found.error();
  return file_list_result(*found, {static_cast<size_t>(limit), kSearchFilesLimit.maximum});
}

// Here the query is required: a folder alone narrows the search but cannot start one.
Result<json> search_folders(const json& arguments, index::Connection& conn,
                            const ToolServices& services) {
  const std::optional<std::string> query = string_argument(arguments, "query");
  if (!query) return make_error(kQueryNeededText);
  index::SearchRequest request;
  request.keywords = query;
  request.folder_path = string_argument(arguments, "folder");
  const int64_t limit = limit_argument(arguments, kSearchFoldersLimit);
  request.limit = limit + 1;
  Result<std::vector<index::FolderRecord>> found =
      index::run_folder_search(conn, request, *services.clock);
  if (!found) return found.error();
  // Drops the surplus row from the answer. With limit 20 and 21 rows found, 20 are listed and
  // "count" is 20, while add_list_cut below still receives 21.
  const size_t keep = std::min(found->size(), static_cast<size_t>(limit));
  json folders = json::array();
  for (size_t i = 0; i < keep; ++i) folders.push_back(folder_result_item((*found)[i]));
  json result = json::object();
  // Must be read before the next line moves the array away.
  result["count"] = folders.size();
  result["folders"] = std::move(folders);
  add_list_cut(result, found->size(), {static_cast<size_t>(limit), kSearchFoldersLimit.maximum},
               "folders");
  return result;
}

// Needs no argument: without a folder, an absent value is passed on to the query.
Result<json> recent_files(const json& arguments, index::Connection& conn) {
  const int64_t limit = limit_argument(arguments, kRecentFilesLimit);
  Result<std::vector<index::FileRecord>> found =
      index::query_recent_files(conn, limit + 1, string_argument(arguments, "folder"));
  if (!found) return found.error();
  return file_list_result(*found, {static_cast<size_t>(limit), kRecentFilesLimit.maximum});
}

// Both queries must succeed; if either fails, its error replaces the whole overview.
Result<json> index_overview(index::Connection& conn) {
  Result<index::DashboardStats> stats = index::query_dashboard_stats(conn);
  if (!stats) return stats.error();
  Result<std::vector<index::ScanRoot>> roots = index::query_scan_roots(conn);
  if (!roots) return roots.error();
  return index_overview_result(*stats, *roots);
}

// Hands the requested indexed path to `action` and answers {`result_key`: path}.
Result<json> act_on_indexed_path(const json& arguments, index::Connection& conn,
                                 const std::function<Status(const std::string&)>& action,
                                 const char* result_key) {
  // Resolving the path first means that the action is never called for a path missing from the
  // index. The lookup reads the database and not the disk, so a file deleted since it was indexed
  // still reaches the action.
  Result<std::string> path = requested_indexed_path(conn, arguments);
  if (!path) return path.error();
  if (Status done = action(*path); !done) return done.error();
  json result = json::object();
  result[result_key] = *path;
  return result;
}

// Hands the finder the database path instead of the open connection. The limit lies in 1..100, so
// the conversions to unsigned types below cannot wrap.
Result<json> find_duplicates(const json& arguments, const std::string& db_path,
                             const ToolServices& services) {
  const int64_t limit = limit_argument(arguments, kDuplicatesLimit);
  Result<std::vector<duplicates::DuplicateGroup>> groups =
      services.find_duplicates(db_path, static_cast<uint64_t>(limit + 1));
  if (!groups) return groups.error();
  json items = json::array();
  // Stops at the limit even if the extra group came back; the uncut size goes to add_list_cut
  // afterwards.
  for (size_t i = 0; i < groups->size() && i < static_cast<size_t>(limit); ++i) {
    items.push_back(duplicate_result_item((*groups)[i]));
  }
  json result = json::object();
  result["groups"] = std::move(items);
  add_list_cut(result, groups->size(), {static_cast<size_t>(limit), kDuplicatesLimit.maximum},
               "groups");
  return result;
}

// Names are compared exactly, including case, and must agree with those in tool_definitions.cpp. A
// tool added there also needs a branch here, or calls to it end in the "Unknown tool" failure.
Result<json> run_tool(std::string_view name, const json& arguments, index::Connection& conn,
                      const std::string& db_path, const ToolServices& services) {
  if (name == "search_files") return search_files(arguments, conn, services);
  if (name == "search_folders") return search_folders(arguments, conn, services);
  if (name == "recent_files") return recent_files(arguments, conn);
  if (name == "index_overview") return index_overview(conn);
  if (name == "find_duplicates") return find_duplicates(arguments, db_path, services);
  if (name == "open_file") {
    return act_on_indexed_path(arguments, conn, services.open_file, "opened");
  }
  if (name == "show_in_folder") {
    return act_on_indexed_path(arguments, conn, services.show_in_folder, "shown");
  }
  return make_error("Unknown tool " + std::string(name) + ".");
}

}  // namespace

// Missing, of another type and blank all become the same absent value, so callers cannot tell them
// apart.
std::optional<std::string> string_argument(const json& arguments, std::string_view name) {
  if (!arguments.is_object()) return std::nullopt;
  const auto it = arguments.find(name);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = platform::trim_white_space(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // `trimmed` is a view into the JSON value's own text, so a copy is returned that can outlive
  // `arguments`.
  return std::string(trimmed);
}

// ["pdf", 5, " x"] gives "pdf" and " x": the number is skipped without an error and the blank is
// kept.
std::vector<std::string> string_list_argument(const json& items) {
  std::vector<std::string> texts;
  if (!items.is_array()) return texts;
  for (const json& item : items) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

// A usable integer is clamped, anything else falls back to the default. With a default of 25 and a
// maximum of 200, 1000 gives 200, -5 gives 1, and 10.0 or "10" gives 25.
int64_t limit_argument(const json& arguments, int64_t default_limit, int64_t maximum) {
  int64_t limit = default_limit;
  if (arguments.is_object()) {
    const auto it = arguments.find("limit");
    if (it != arguments.end()) {
      // The JSON library keeps signed and unsigned integers apart, and is_number_integer is true
      // for both. Unsigned values take the second branch, where one above the int64_t range is
      // ignored, so 2^63 gives the default and not the maximum.
      if (it->is_number_integer() && !it->is_number_unsigned()) {
        limit = it->get<int64_t>();
      } else if (it->is_number_unsigned() &&
                 it->get<uint64_t>() <=
                     static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        limit = static_cast<int64_t>(it->get<uint64_t>());
      }
    }
  }
  // Applies to the default as well, so for a maximum of at least 1 the result lies in 1..maximum.
  // Callers count on that when they add 1 or cast to size_t.
  if (limit < 2) return 1;
  if (limit > maximum) return maximum;
  return limit;
}

int64_t limit_argument(const json& arguments, const LimitBounds& bounds) {
  return limit_argument(arguments, bounds.default_limit, bounds.maximum);
}

// The refused word is written as a JSON string, which supplies the quotes around it. The accepted
// words come from the table, so the message follows any change to it.
std::string unknown_changed_window_text(std::string_view given) {
  std::string text =
      "Unknown changed window " + quillo::json::dump_compact(json(given)) + ". Use one of: ";
  for (size_t i = 0; i < kChangedWindows.size(); ++i) {
    if (i > 0) text += ", ";
    text += kChangedWindows[i];
  }
  return text + ".";
}

// The absence check must come first, since the lookup dereferences `path`. A failed lookup keeps
// the database's own message and is not reported as an unindexed path.
Result<std::string> indexed_path_argument(index::Connection& conn,
                                          const std::optional<std::string>& path) {
  if (!path) return make_error(kPathNeededText);
  Result<bool> indexed = path_is_indexed(conn, *path);
  if (!indexed) return indexed.error();
  if (!*indexed) return make_error(kPathNotIndexedText);
  return *path;
}

Result<json> call_tool(std::string_view name, const json& arguments, index::Connection& conn,
                       const std::string& db_path, const ToolServices& services) {
  // A tool that throws (memory exhausted, a library's own exception) must end as a failed call,
  // not as a dead server: the assistant sees the text and the next line is served as usual.
  try {
    return run_tool(name, arguments, conn, db_path, services);
  } catch (const std::exception& e) {
    return make_error(e.what());
  } catch (...) {
    // Catches thrown values that do not derive from std::exception and so carry no text to pass
    // on.
    return make_error("The tool failed unexpectedly.");
  }
}

}  // namespace quillo::mcp
