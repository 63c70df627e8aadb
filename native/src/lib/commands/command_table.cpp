#include "lib/commands/command_table.h"

#include <algorithm>
#include <array>

#include "duplicates/duplicate_finder.h"
#include "duplicates/duplicate_group_json.h"
#include "lib/app/quick_search.h"
#include "lib/app/setup.h"
#include "lib/commands/args.h"
#include "lib/commands/db_access.h"
#include "lib/commands/file_actions.h"
#include "lib/index/file_search.h"
#include "lib/index/folder_search.h"
#include "lib/index/folder_tree.h"
#include "lib/index/records_json.h"
#include "lib/index/store.h"
#include "lib/json/writer.h"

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
// answers the database failure's text. The result is written while the lock is held.
template <class T, class Query>
Answer locked_query(app::AppState& state, Query&& query, Writes<T> write) {
  return with_db(state, [&](index::Connection& conn) -> Answer {
    Result<T> value = query(conn);
    if (!value) return make_error(db_error_text(value.error()));
    std::string out;
    write(*value, out);
    return out;
  });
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
      **state, [&](index::Connection& conn) { return index::run_file_search(conn, *request); },
      &index::file_records_to_json);
}

Answer search_folders_command(app::Shell& shell, const json& args, std::string_view name) {
  auto request =
      read_record<index::SearchRequest>(args, name, "request", &index::parse_search_request);
  if (!request) return request.error();
  auto state = require_state(shell, name);
  if (!state) return state.error();
  return locked_query<std::vector<index::FolderRecord>>(
      **state, [&](index::Connection& conn) { return index::run_folder_search(conn, *request); },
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
  // No parent lists the first-level folders of every scan root, as a blank one
  // does.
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

// ---- Duplicates ----

// The search's count from the page's limit: 50 when absent, at least 1, at most
// 500.
uint64_t duplicate_count(std::optional<uint64_t> limit) {
  if (!limit) return 50;
  return std::clamp<uint64_t>(*limit, 1, 500);
}

void find_duplicates_command(app::Shell& shell, app::InvokeRequest& request) {
  const std::shared_ptr<app::Responder> responder = request.responder;
  const std::string name = request.command;
  auto limit = read_optional_count(request.args, name, "limit");
  if (!limit) {
    if (responder) responder->reject(limit.error_text());
    return;
  }
  auto state = require_state(shell, name);
  if (!state) {
    if (responder) responder->reject(state.error_text());
    return;
  }
  // The search opens its own connection from the path; the state's lock is
  // never taken.
  std::string db_path = (*state)->db_path;
  const uint64_t count = duplicate_count(*limit);
  shell.spawn_blocking([responder, db_path = std::move(db_path), count] {
    Answer answer = make_error(std::string());
    try {
      auto groups = duplicates::find_duplicate_groups(db_path, count);
      if (groups) {
        std::string out;
        duplicates::duplicate_groups_to_json(*groups, out);
        answer = std::move(out);
      } else {
        answer = groups.error();
      }
    } catch (const std::exception& e) {
      answer = make_error(std::string("The duplicate search failed unexpectedly: ") + e.what());
    } catch (...) {
      answer = make_error(std::string("The duplicate search failed unexpectedly"));
    }
    if (!responder) return;
    if (answer.ok()) {
      responder->resolve_json_text(std::move(answer).value());
    } else {
      responder->reject(answer.error_text());
    }
  });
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
    CommandEntry{"search_files", search_files_command},
    CommandEntry{"search_folders", search_folders_command},
    CommandEntry{"recent_files", recent_files_command},
    CommandEntry{"files_by_paths", files_by_paths_command},
    CommandEntry{"list_file_extensions", list_file_extensions_command},
    CommandEntry{"list_folder_children", list_folder_children_command},
    CommandEntry{"dashboard_stats", dashboard_stats_command},
    CommandEntry{"list_scan_roots", list_scan_roots_command},
    CommandEntry{"find_duplicates", nullptr, find_duplicates_command},
    CommandEntry{"suggested_folders", suggested_folders_command},
    CommandEntry{"open_file", open_file_command},
    CommandEntry{"reveal_file", reveal_file_command},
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

const CommandEntry* find_command(std::string_view name) {
  // No command name is shorter than 9 or longer than 26 bytes.
  if (name.size() < 9 || name.size() > 26) return nullptr;
  return find_command_in(kCommands, name);
}

}  // namespace quillo::commands
