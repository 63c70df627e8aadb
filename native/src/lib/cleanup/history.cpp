#include "lib/cleanup/history.h"

#include <optional>
#include <string>

#include "lib/platform/file_steps.h"

namespace quillo::cleanup {
namespace {

// The newest entries, and every older one that can still be undone: an entry that fell out of
// a fixed window of newest ones could never be put back from the app.
constexpr std::string_view kSelectActions = R"(
            SELECT id, action_type, title, remark, created_at, reverted_at
            FROM organization_actions
            WHERE reverted_at IS NULL
               OR id IN (SELECT id FROM organization_actions
                         ORDER BY created_at DESC, id DESC LIMIT ?1)
            ORDER BY created_at DESC, id DESC
)";
constexpr std::string_view kSelectActionFiles = R"(
            SELECT original_path, new_path
            FROM organization_action_files
            WHERE action_id = ?1
            ORDER BY id ASC
)";
constexpr std::string_view kSelectRevertedAt =
    "SELECT reverted_at FROM organization_actions WHERE id = ?1";
constexpr std::string_view kSelectRoots = "SELECT path FROM scan_roots";
constexpr std::string_view kMarkReverted =
    "UPDATE organization_actions SET reverted_at = ?1 WHERE id = ?2";

Result<OrganizationAction> read_action_row(const index::Statement& row) {
  OrganizationAction a;
  auto id = row.read_int64(0);
  if (!id) return id.error();
  a.id = *id;
  auto type = row.read_text(1);
  if (!type) return type.error();
  a.action_type = std::move(*type);
  auto title = row.read_text(2);
  if (!title) return title.error();
  a.title = std::move(*title);
  auto remark = row.read_optional_text(3);
  if (!remark) return remark.error();
  a.remark = std::move(*remark);
  auto created = row.read_int64(4);
  if (!created) return created.error();
  a.created_at = *created;
  auto reverted = row.read_optional_int64(5);
  if (!reverted) return reverted.error();
  a.reverted_at = *reverted;
  return a;
}

// The first root (in the table's stored order) that contains `path` by whole components, or
// the empty text.
Result<std::string> root_of(index::Connection& conn, const std::string& path) {
  auto stmt = conn.prepare_cached(kSelectRoots);
  if (!stmt) return stmt.error();
  while (true) {
    auto more = stmt->step();
    if (!more) return more.error();
    if (!*more) return std::string();
    auto root = stmt->read_text(0);
    if (!root) return root.error();
    if (path_is_under(path, *root)) return std::move(*root);
  }
}

void append_line(std::string& text, const std::string& line) {
  if (!text.empty()) text += '\n';
  text += line;
}

}  // namespace

Result<std::vector<OrganizationActionFile>> query_action_files(index::Connection& conn,
                                                               int64_t action_id) {
  auto stmt = conn.prepare_cached(kSelectActionFiles);
  if (!stmt) return stmt.error();
  if (Status s = stmt->bind_int64(1, action_id); !s) return s.error();
  return stmt->read_rows([](const index::Statement& row) -> Result<OrganizationActionFile> {
    auto original = row.read_text(0);
    if (!original) return original.error();
    auto moved_to = row.read_text(1);
    if (!moved_to) return moved_to.error();
    return OrganizationActionFile{std::move(*original), std::move(*moved_to)};
  });
}

Result<std::vector<OrganizationAction>> query_organization_actions(index::Connection& conn) {
  std::vector<OrganizationAction> actions;
  {
    auto stmt = conn.prepare_cached(kSelectActions);
    if (!stmt) return stmt.error();
    if (Status s = stmt->bind_int64(1, kHistoryListLimit); !s) return s.error();
    auto read = stmt->read_rows(read_action_row);
    if (!read) return read.error();
    actions = std::move(*read);
  }
  for (OrganizationAction& action : actions) {
    auto files = query_action_files(conn, action.id);
    if (!files) return files.error();
    action.files = std::move(*files);
  }
  return actions;
}

Result<std::vector<OrganizationAction>> revert_organization_action(
    platform::PoisonMutex<index::Connection>& db, int64_t id, FileOps& files,
    const platform::Clock& clock) {
  auto guard = db.lock();
  if (!guard) return guard.error();
  index::Connection& conn = **guard;

  {
    auto stmt = conn.prepare_cached(kSelectRevertedAt);
    if (!stmt) return stmt.error();
    if (Status s = stmt->bind_int64(1, id); !s) return s.error();
    auto row = stmt->step();
    if (!row) return row.error();
    if (*row) {
      auto reverted = stmt->read_optional_int64(0);
      if (!reverted) return reverted.error();
      if (*reverted) return make_error("This action has already been reverted.");
    }
  }

  auto moved = query_action_files(conn, id);
  if (!moved) return moved.error();
  std::string left_out;  // one line per file that cannot come home
  for (auto it = moved->rbegin(); it != moved->rend(); ++it) {
    const bool moved_there = files.exists(it->new_path);
    const bool original_taken = files.exists(it->original_path);
    if (!moved_there && !original_taken) {
      append_line(left_out, "Cannot revert because this file is missing: " + it->new_path);
      continue;
    }
    if (moved_there && original_taken) {
      // Both the same file: a move across volumes that stopped between placing the copy and
      // removing the source. The copy goes; what the original path holds is the file.
      if (!platform::same_contents(it->new_path, it->original_path)) {
        append_line(left_out,
                    "Cannot revert because the original path already exists: " + it->original_path);
        continue;
      }
      if (Status s = files.remove(it->new_path); !s) return s.error();
    } else if (moved_there) {
      if (Status s = move_file(files, it->new_path, it->original_path); !s) return s.error();
    }
    // Home now, or already home from an earlier attempt that stopped: the index follows.
    auto root = root_of(conn, it->original_path);
    if (!root) return root.error();
    if (Status s = index::index_file(conn, it->original_path, *root, clock); !s) {
      return s.error();
    }
    if (Status s = index::delete_file_row(conn, it->new_path); !s) return s.error();
  }
  if (!left_out.empty()) return make_error(std::move(left_out));

  {
    auto stmt = conn.prepare_cached(kMarkReverted);
    if (!stmt) return stmt.error();
    if (Status s = stmt->bind_int64(1, clock.now_unix()); !s) return s.error();
    if (Status s = stmt->bind_int64(2, id); !s) return s.error();
    if (Status s = stmt->run(); !s) return s.error();
  }
  return query_organization_actions(conn);
}

}  // namespace quillo::cleanup
