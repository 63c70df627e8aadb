#include "lib/commands/command_table.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "duplicates/duplicate_finder.h"
#include "duplicates/duplicate_group_json.h"
#include "lib/ai/cleanup_suggestions.h"
#include "lib/ai/search_interpretation.h"
#include "lib/app/quick_search.h"
#include "lib/app/setup.h"
#include "lib/cleanup/executor.h"
#include "lib/cleanup/history.h"
#include "lib/cleanup/records.h"
#include "lib/cleanup/rules.h"
#include "lib/commands/args.h"
#include "lib/commands/db_access.h"
#include "lib/commands/file_actions.h"
#include "lib/commands/watching.h"
#include "lib/index/file_search.h"
#include "lib/index/folder_search.h"
#include "lib/index/folder_tree.h"
#include "lib/index/indexer.h"
#include "lib/index/recent_files.h"
#include "lib/index/records_json.h"
#include "lib/index/store.h"
#include "lib/index/watcher.h"
#include "lib/json/writer.h"
#include "lib/platform/clock.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/unicode.h"

namespace quillo::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Compact JSON text; bytes that are not valid UTF-8 become U+FFFD instead of failing.
std::string to_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

const std::string kNull = "null";

template <class T>
using Writes = void (*)(const T&, std::string&);

// Runs `query` on the commands' connection under the database lock and writes its result, or
// answers the database failure's text. The result is written while the lock is held. A
// poisoned lock answers its own text and `query` does not run; an exception thrown by `query`
// or `write` passes through and poisons the lock, as with_db's does.
template <class T, class Query>
Answer locked_query(app::AppState& state, Query&& query, Writes<T> write) {
  auto guard = state.db.lock();
  if (!guard) return guard.error();
  Result<T> value = query(**guard);
  if (!value) return make_error(db_error_text(value.error()));
  std::string out;
  write(*value, out);
  return out;
}

void write_text_list(const std::vector<std::string>& texts, std::string& out) {
  quillo::json::Writer writer(out);
  writer.string_list(texts);
}

// ---- Index, search and status ----

Answer search_files_command(app::Shell& shell, const json& args, std::string_view name) {
  auto request =
      read_record<index::SearchRequest>(args, name, "request", &index::parse_search_request);
  if (!request) return request.error();
  auto state = require_state(shell, name);
  if (!state) return state.error();
  return locked_query<std::vector<index::FileRecord>>(
      **state,
      [&](index::Connection& conn) {
        return index::run_file_search(conn, *request, platform::system_clock());
      },
      &index::file_records_to_json);
}

Answer search_folders_command(app::Shell& shell, const json& args, std::string_view name) {
  auto request =
      read_record<index::SearchRequest>(args, name, "request", &index::parse_search_request);
  if (!request) return request.error();
  auto state = require_state(shell, name);
  if (!state) return state.error();
  return locked_query<std::vector<index::FolderRecord>>(
      **state,
      [&](index::Connection& conn) {
        return index::run_folder_search(conn, *request, platform::system_clock());
      },
      &index::folder_records_to_json);
}

Answer recent_files_command(app::Shell& shell, const json& args, std::string_view name) {
  auto limit = read_integer(args, name, "limit");
  if (!limit) return limit.error();
  auto state = require_state(shell, name);
  if (!state) return state.error();
  return locked_query<std::vector<index::FileRecord>>(
      **state,
      [&](index::Connection& conn) {
        return index::query_recent_files(conn, *limit, std::nullopt);
      },
      &index::file_records_to_json);
}

Answer files_by_paths_command(app::Shell& shell, const json& args, std::string_view name) {
  auto paths = read_text_list(args, name, "paths");
  if (!paths) return paths.error();
  auto state = require_state(shell, name);
  if (!state) return state.error();
  return locked_query<std::vector<index::FileRecord>>(
      **state, [&](index::Connection& conn) { return index::query_files_by_paths(conn, *paths); },
      &index::file_records_to_json);
}

Answer list_file_extensions_command(app::Shell& shell, const json&, std::string_view name) {
  auto state = require_state(shell, name);
  if (!state) return state.error();
  return locked_query<std::vector<std::string>>(
      **state, [](index::Connection& conn) { return index::query_file_extensions(conn); },
      &write_text_list);
}

Answer list_folder_children_command(app::Shell& shell, const json& args, std::string_view name) {
  auto parent = read_optional_text(args, name, "parentPath");
  if (!parent) return parent.error();
  auto state = require_state(shell, name);
  if (!state) return state.error();
  // No parent lists the first-level folders of every scan root, as a blank one does.
  const std::string parent_text = parent->value_or("");
  return locked_query<std::vector<index::FolderChild>>(
      **state,
      [&](index::Connection& conn) { return index::list_folder_children(conn, parent_text); },
      &index::folder_children_to_json);
}

Answer dashboard_stats_command(app::Shell& shell, const json&, std::string_view name) {
  auto state = require_state(shell, name);
  if (!state) return state.error();
  return locked_query<index::DashboardStats>(
      **state, [](index::Connection& conn) { return index::query_dashboard_stats(conn); },
      &index::dashboard_stats_to_json);
}

Answer index_status_command(app::Shell& shell, const json&, std::string_view name) {
  auto state = require_state(shell, name);
  if (!state) return state.error();
  std::string out;
  index::index_status_to_json(index::snapshot_index_status(*(*state)->index), out);
  return out;
}

Answer reindex_now_command(app::Shell& shell, const json&, std::string_view name) {
  auto state = require_state(shell, name);
  if (!state) return state.error();
  index::request_reindex((*state)->index);
  return kNull;
}

// ---- Scan roots ----

Answer list_scan_roots_answer(app::AppState& state) {
  return locked_query<std::vector<index::ScanRoot>>(
      state, [](index::Connection& conn) { return index::query_scan_roots(conn); },
      &index::scan_roots_to_json);
}

Answer list_scan_roots_command(app::Shell& shell, const json&, std::string_view name) {
  auto state = require_state(shell, name);
  if (!state) return state.error();
  return list_scan_roots_answer(**state);
}

// The canonical final path of `path` (links, "." and ".." resolved, no trailing separator), or
// "Could not read folder: " and the system's text.
Result<std::string> canonical_folder_text(const std::string& path) {
  auto resolved = platform::real_path(path);
  if (!resolved) return with_context("Could not read folder: ", resolved.error());
  return std::move(*resolved);
}

Answer add_scan_root_command(app::Shell& shell, const json& args, std::string_view name) {
  auto path = read_text(args, name, "path");
  if (!path) return path.error();
  auto state = require_state(shell, name);
  if (!state) return state.error();
  app::AppState& app_state = **state;

  auto canonical = canonical_folder_text(*path);
  if (!canonical) return canonical.error();
  const std::string root_text = platform::lossy_utf8(*canonical);
  if (!platform::is_folder(root_text)) {
    return make_error("Please choose an existing folder.");
  }

  Answer inserted = with_db(app_state, [&](index::Connection& conn) -> Answer {
    if (Status s = index::insert_scan_root(conn, root_text, platform::unix_now()); !s) {
      return make_error(db_error_text(s.error()));
    }
    return kNull;
  });
  if (!inserted) return inserted;

  index::request_reindex(app_state.index);
  rebuild_watcher(app_state.index);
  return list_scan_roots_answer(app_state);
}

// The removal works on a connection of its own, as background work does, rather than on the
// commands' one: removing a large folder takes seconds, and searches on the commands' connection
// go on meanwhile. Its rows go in short write steps, so the watcher, a pass or another command
// that writes waits for one step at most, not for the whole removal.
Answer remove_scan_root_command(app::Shell& shell, const json& args, std::string_view name) {
  auto id = read_integer(args, name, "id");
  if (!id) return id.error();
  auto state = require_state(shell, name);
  if (!state) return state.error();
  app::AppState& app_state = **state;

  auto conn = index::open_index_connection(app_state.db_path);
  if (!conn) return make_error(db_error_text(conn.error()));
  // SQLite as the system builds it overwrites every freed page with zeros, so emptying a large
  // folder's pages wrote them all to the log once more (hundreds of megabytes, most of the
  // removal's time); FAST still clears the deleted rows on every page the removal writes anyway.
  if (Status s = conn->exec("PRAGMA secure_delete = FAST"); !s) {
    return make_error(db_error_text(s.error()));
  }
  auto removed_root = index::remove_scan_root_in_steps(*conn, *id);
  if (!removed_root) return make_error(db_error_text(removed_root.error()));

  rebuild_watcher(app_state.index);
  if (*removed_root) {
    // Whatever the old watcher wrote for the root between the delete and its replacement (a
    // running pass writes nothing more for a root that is no longer listed). The removal itself
    // has succeeded, so a failure here does not fail the command.
    (void)index::delete_rows_of_removed_root(*conn, **removed_root);
  }
  return list_scan_roots_answer(app_state);
}

// ---- Clean-up and history ----

Answer cleanup_suggestions_command(app::Shell& shell, const json& args, std::string_view name) {
  auto limit = read_optional_integer(args, name, "limit");
  if (!limit) return limit.error();
  auto state = require_state(shell, name);
  if (!state) return state.error();
  const int64_t count = cleanup::suggestion_count(*limit);
  auto candidates =
      with_db(**state, [](index::Connection& conn) -> Result<std::vector<index::FileRecord>> {
        auto read = index::recent_file_candidates(conn);
        if (!read) return make_error(db_error_text(read.error()));
        return read;
      });
  if (!candidates) return candidates.error();
  // The working-tree test reads folders on disk, so it runs after the lock is let go.
  const auto outside = cleanup::outside_working_trees(*candidates, &cleanup::holds_git_marker);
  std::string out;
  cleanup::cleanup_suggestions_to_json(
      cleanup::rule_based_suggestions(outside, count, platform::unix_now()), out);
  return out;
}

Answer execute_cleanup_suggestion_command(app::Shell& shell, const json& args,
                                          std::string_view name) {
  auto suggestion = read_record<cleanup::CleanupSuggestion>(args, name, "suggestion",
                                                            &cleanup::cleanup_suggestion_from_json);
  if (!suggestion) return suggestion.error();
  auto remark = read_optional_text(args, name, "remark");
  if (!remark) return remark.error();
  auto state = require_state(shell, name);
  if (!state) return state.error();
  cleanup::ExecuteEnv env;
  env.data_folder = [&shell] { return shell.app_data_dir(); };
  // The executor takes the database lock itself, after its first check.
  auto action = cleanup::execute_cleanup_suggestion((*state)->db, *suggestion, *remark, env);
  if (!action) return action.error();
  std::string out;
  cleanup::organization_action_to_json(*action, out);
  return out;
}

Answer list_organization_actions_command(app::Shell& shell, const json&, std::string_view name) {
  auto state = require_state(shell, name);
  if (!state) return state.error();
  return locked_query<std::vector<cleanup::OrganizationAction>>(
      **state, [](index::Connection& conn) { return cleanup::query_organization_actions(conn); },
      &cleanup::organization_actions_to_json);
}

Answer revert_organization_action_command(app::Shell& shell, const json& args,
                                          std::string_view name) {
  auto id = read_integer(args, name, "id");
  if (!id) return id.error();
  auto state = require_state(shell, name);
  if (!state) return state.error();
  auto list = cleanup::revert_organization_action((*state)->db, *id);
  if (!list) return list.error();
  std::string out;
  cleanup::organization_actions_to_json(*list, out);
  return out;
}

// ---- Duplicates ----

// The search's count from the page's limit: 50 when absent, at least 1, at most 500.
uint64_t duplicate_count(std::optional<uint64_t> limit) {
  if (!limit) return 50;
  return std::clamp<uint64_t>(*limit, 1, 500);
}

// Runs on a worker: the search reads the whole index and hashes files.
Answer find_duplicates_command(app::Shell& shell, const json& args, std::string_view name) {
  auto limit = read_optional_count(args, name, "limit");
  if (!limit) return limit.error();
  auto state = require_state(shell, name);
  if (!state) return state.error();
  // The search opens its own connection from the path; the state's lock is never taken.
  try {
    auto groups = duplicates::find_duplicate_groups((*state)->db_path, duplicate_count(*limit));
    if (!groups) return groups.error();
    std::string out;
    duplicates::duplicate_groups_to_json(*groups, out);
    return out;
  } catch (const std::exception& e) {
    return make_error(std::string("The duplicate search failed unexpectedly: ") + e.what());
  } catch (...) {
    return make_error(std::string("The duplicate search failed unexpectedly"));
  }
}

// ---- AI assistance ----

// Runs on the serving thread for the whole request; takes no lock and needs no state.
Answer ai_interpret_search_command(app::Shell&, const json& args, std::string_view name) {
  auto description = read_text(args, name, "description");
  if (!description) return description.error();
  auto interpretation = ai::interpret_search(*description);
  if (!interpretation) return interpretation.error();
  std::string out;
  ai::search_interpretation_to_json(*interpretation, out);
  return out;
}

// Holds the database lock only while the candidates are read; the request runs without it.
Answer ai_cleanup_suggestions_command(app::Shell& shell, const json& args, std::string_view name) {
  auto limit = read_optional_integer(args, name, "limit");
  if (!limit) return limit.error();
  auto state = require_state(shell, name);
  if (!state) return state.error();
  auto suggestions = ai::suggest_cleanup_with_ai((*state)->db, *limit);
  if (!suggestions) return suggestions.error();
  std::string out;
  cleanup::cleanup_suggestions_to_json(*suggestions, out);
  return out;
}

// ---- Files, windows and the application ----

Answer suggested_folders_command(app::Shell&, const json&, std::string_view) {
  ordered_json list = ordered_json::array();
  for (const SuggestedFolder& folder : suggested_folders()) {
    list.push_back(suggested_folder_to_json(folder));
  }
  return to_text(list);
}

Answer open_file_command(app::Shell&, const json& args, std::string_view name) {
  auto path = read_text(args, name, "path");
  if (!path) return path.error();
  if (Status opened = open_indexed_file(*path); !opened) return opened.error();
  return kNull;
}

Answer reveal_file_command(app::Shell&, const json& args, std::string_view name) {
  auto path = read_text(args, name, "path");
  if (!path) return path.error();
  if (Status shown = reveal_in_explorer(*path); !shown) return shown.error();
  return kNull;
}

Answer mcp_command_command(app::Shell&, const json&, std::string_view) {
  auto path = mcp_command();
  if (!path) return path.error();
  return to_text(ordered_json(*path));
}

Answer updates_enabled_command(app::Shell& shell, const json&, std::string_view) {
  return app::updater_configured(shell) ? std::string("true") : std::string("false");
}

Answer show_main_window_command(app::Shell& shell, const json&, std::string_view) {
  app::show_main_window(shell);
  return kNull;
}

Answer hide_quick_window_command(app::Shell& shell, const json&, std::string_view) {
  app::hide_quick_window(shell);
  return kNull;
}

constexpr std::array kCommands = {
    CommandEntry{"search_files", search_files_command, Runs::kOnWorker},
    CommandEntry{"search_folders", search_folders_command, Runs::kOnWorker},
    CommandEntry{"recent_files", recent_files_command, Runs::kOnWorker},
    CommandEntry{"files_by_paths", files_by_paths_command, Runs::kOnWorker},
    CommandEntry{"list_file_extensions", list_file_extensions_command, Runs::kOnWorker},
    CommandEntry{"list_folder_children", list_folder_children_command, Runs::kOnWorker},
    CommandEntry{"dashboard_stats", dashboard_stats_command, Runs::kOnWorker},
    CommandEntry{"index_status", index_status_command},
    CommandEntry{"reindex_now", reindex_now_command},
    CommandEntry{"list_scan_roots", list_scan_roots_command, Runs::kOnWorker},
    CommandEntry{"add_scan_root", add_scan_root_command, Runs::kOnWorker},
    CommandEntry{"remove_scan_root", remove_scan_root_command, Runs::kOnWorker},
    CommandEntry{"cleanup_suggestions", cleanup_suggestions_command, Runs::kOnWorker},
    CommandEntry{"execute_cleanup_suggestion", execute_cleanup_suggestion_command, Runs::kOnWorker},
    CommandEntry{"list_organization_actions", list_organization_actions_command, Runs::kOnWorker},
    CommandEntry{"revert_organization_action", revert_organization_action_command, Runs::kOnWorker},
    CommandEntry{"find_duplicates", find_duplicates_command, Runs::kOnWorker},
    CommandEntry{"ai_interpret_search", ai_interpret_search_command, Runs::kOnWorker},
    CommandEntry{"ai_cleanup_suggestions", ai_cleanup_suggestions_command, Runs::kOnWorker},
    CommandEntry{"suggested_folders", suggested_folders_command},
    CommandEntry{"open_file", open_file_command, Runs::kOnWorker},
    CommandEntry{"reveal_file", reveal_file_command, Runs::kOnWorker},
    CommandEntry{"mcp_command", mcp_command_command},
    CommandEntry{"updates_enabled", updates_enabled_command},
    CommandEntry{"show_main_window", show_main_window_command},
    CommandEntry{"hide_quick_window", hide_quick_window_command},
};

}  // namespace

const CommandEntry* find_command_in(std::span<const CommandEntry> table, std::string_view name) {
  const auto it = std::find_if(table.begin(), table.end(),
                               [&](const CommandEntry& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

const CommandEntry* find_command(std::string_view name) { return find_command_in(kCommands, name); }

}  // namespace quillo::commands
