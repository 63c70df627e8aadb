#include "lib/cleanup/executor.h"

#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::cleanup {
namespace {

constexpr std::string_view kInsertAction =
    "INSERT INTO organization_actions (action_type, title, remark, created_at)\n"
    "VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kInsertActionFile =
    "INSERT INTO organization_action_files (action_id, original_path, new_path)\n"
    "VALUES (?1, ?2, ?3)";
constexpr std::string_view kDeleteFileRow = "DELETE FROM files WHERE path = ?1";
constexpr std::string_view kDeleteAction = "DELETE FROM organization_actions WHERE id = ?1";

Status run_insert_action(index::Connection& conn, const std::string& action,
                         const std::string& title, const std::optional<std::string>& remark,
                         int64_t created_at) {
  auto stmt = conn.prepare_cached(kInsertAction);
  if (!stmt) return stmt.error();
  if (Status s = stmt->bind_text(1, action); !s) return s;
  if (Status s = stmt->bind_text(2, title); !s) return s;
  if (Status s = remark ? stmt->bind_text(3, *remark) : stmt->bind_null(3); !s) return s;
  if (Status s = stmt->bind_int64(4, created_at); !s) return s;
  return stmt->run();
}

Status run_insert_file(index::Connection& conn, int64_t action_id, const std::string& original,
                       const std::string& moved_to) {
  auto stmt = conn.prepare_cached(kInsertActionFile);
  if (!stmt) return stmt.error();
  if (Status s = stmt->bind_int64(1, action_id); !s) return s;
  if (Status s = stmt->bind_text(2, original); !s) return s;
  if (Status s = stmt->bind_text(3, moved_to); !s) return s;
  return stmt->run();
}

Status run_with_id(index::Connection& conn, std::string_view sql, int64_t id) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return stmt.error();
  if (Status s = stmt->bind_int64(1, id); !s) return s;
  return stmt->run();
}

Status run_with_text(index::Connection& conn, std::string_view sql, std::string_view text) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return stmt.error();
  if (Status s = stmt->bind_text(1, text); !s) return s;
  return stmt->run();
}

bool is_absolute_folder(std::string_view folder) { return !folder.empty() && folder[0] == '/'; }

// Where one file goes before a free name is chosen; creates the folder it goes into.
Result<std::string> planned_target(const std::string& action, const CleanupSuggestion& s,
                                   const std::string& path, std::string_view file_name,
                                   const ExecuteEnv& env) {
  if (action == "stash") {
    auto data = env.data_folder ? env.data_folder()
                                : Result<std::string>(make_error("no data folder lookup"));
    if (!data) return make_error("Could not resolve Quillo data folder: " + data.error_text());
    const std::string sub =
        join_path(join_path(*data, kStashFolderName),
                  std::to_string(env.clock->now_unix()) + "-" + clean_suggested_name(s.title));
    if (Status made = env.files->create_folders(sub); !made) return made.error();
    return join_path(sub, file_name);
  }
  if (action == "rename") {
    const std::string name = s.suggested_name ? clean_suggested_name(*s.suggested_name) : "";
    if (name.empty()) return make_error("This rename suggestion does not include a new name.");
    auto parent = parent_folder(path);
    if (!parent) return make_error("Could not find the parent folder.");
    return join_path(*parent, name);
  }
  const std::string_view trimmed =
      s.suggested_folder ? platform::trim_white_space(*s.suggested_folder) : std::string_view();
  if (trimmed.empty()) return make_error("This move suggestion does not include a target folder.");
  std::string folder;
  if (is_absolute_folder(trimmed)) {
    folder = std::string(trimmed);
  } else {
    auto parent = parent_folder(path);
    if (!parent) return make_error("Could not find a base folder for this move.");
    folder = join_path(*parent, trimmed);
  }
  if (Status made = env.files->create_folders(folder); !made) return made.error();
  return join_path(folder, file_name);
}

}  // namespace

std::string normalize_action(std::string_view action) {
  const std::string word = platform::to_lower(platform::trim_white_space(action));
  if (word == "stash" || word == "archive" || word == "delete") return "stash";
  if (word == "rename") return "rename";
  return "move";
}

Result<OrganizationAction> execute_cleanup_suggestion(platform::PoisonMutex<index::Connection>& db,
                                                      const CleanupSuggestion& suggestion,
                                                      const std::optional<std::string>& remark,
                                                      const ExecuteEnv& env) {
  if (suggestion.files.empty()) return make_error("This suggestion does not include any files.");
  OrganizationAction result;
  result.action_type = normalize_action(suggestion.action);
  result.title = suggestion.title;
  result.remark = remark;
  result.created_at = env.clock->now_unix();

  auto guard = db.lock();
  if (!guard) return guard.error();
  index::Connection& conn = **guard;

  if (Status s =
          run_insert_action(conn, result.action_type, result.title, remark, result.created_at);
      !s) {
    return s.error();
  }
  result.id = conn.last_insert_rowid();

  FileOps& files = *env.files;
  for (const index::FileRecord& record : suggestion.files) {
    const std::string& path = record.path;
    if (!files.exists(path)) continue;
    const auto file_name = platform::last_component(path);
    if (!file_name) return make_error("Could not read the file name.");

    auto planned = planned_target(result.action_type, suggestion, path, *file_name, env);
    if (!planned) return planned.error();
    auto target = unique_target_path(files, *planned);
    if (!target) return make_error("Could not find a free name for " + *planned);
    if (Status moved = move_file(files, path, *target); !moved) return moved.error();

    const std::string new_path = platform::lossy_utf8(*target);
    if (Status s = run_insert_file(conn, result.id, path, new_path); !s) {
      // Without its row the history could not put the file back, so it goes back now.
      (void)move_file(files, *target, path);
      return s.error();
    }
    if (path_is_under(*target, record.source_root)) {
      if (Status s = index::index_file(conn, *target, record.source_root); !s) return s.error();
    }
    if (Status s = run_with_text(conn, kDeleteFileRow, path); !s) return s.error();
    result.files.push_back(OrganizationActionFile{path, new_path});
  }

  if (result.files.empty()) {
    if (Status s = run_with_id(conn, kDeleteAction, result.id); !s) return s.error();
    return make_error("No files were moved. They may have already been moved or removed.");
  }
  return result;
}

}  // namespace quillo::cleanup
