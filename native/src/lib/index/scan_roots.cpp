#include "lib/index/scan_roots.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "lib/index/name_rules.h"
#include "lib/index/schema.h"
#include "lib/platform/path_parts.h"

namespace quillo::index {

Result<std::vector<std::string>> list_scan_root_paths(Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT path FROM scan_roots ORDER BY added_at ASC");
  if (!stmt.ok()) return stmt.error();
  return stmt->read_rows(read_first_text);
}

Result<std::vector<std::string>> row_roots(Connection& conn) {
  auto next = conn.prepare_cached(
      "SELECT source_root FROM files WHERE source_root > ?1 ORDER BY source_root LIMIT 1");
  if (!next.ok()) return next.error();
  std::vector<std::string> roots;
  std::string after;
  while (true) {
    next->reset();
    if (auto s = next->bind_text(1, after); !s.ok()) return s.error();
    auto row = next->step();
    if (!row.ok()) return row.error();
    if (!*row) return roots;
    after = next->column_text(0);
    roots.push_back(after);
  }
}

namespace {

// The texts under which rows are stored that no scan root has, the empty text among them when
// rows have it (no root has it either).
Result<std::vector<std::string>> unlisted_row_roots(Connection& conn) {
  auto listed = list_scan_root_paths(conn);
  if (!listed.ok()) return listed.error();
  std::vector<std::string> unlisted;
  auto empty = query_int(conn, "SELECT EXISTS (SELECT 1 FROM files WHERE source_root = '')");
  if (!empty.ok()) return empty.error();
  if (*empty != 0) unlisted.emplace_back();
  auto stored = row_roots(conn);
  if (!stored.ok()) return stored.error();
  for (std::string& root : *stored) {
    if (std::find(listed->begin(), listed->end(), root) == listed->end()) {
      unlisted.push_back(std::move(root));
    }
  }
  return unlisted;
}

Result<int64_t> delete_unlisted_root_rows(Connection& conn) {
  auto unlisted = unlisted_row_roots(conn);
  if (!unlisted.ok()) return unlisted.error();
  auto remove = conn.prepare_cached("DELETE FROM files WHERE source_root = ?1");
  if (!remove.ok()) return remove.error();
  int64_t deleted = 0;
  for (const std::string& root : *unlisted) {
    remove->reset();
    if (auto s = remove->bind_text(1, root); !s.ok()) return s.error();
    if (auto s = remove->run(); !s.ok()) return s.error();
    deleted += sqlite3_changes64(conn.raw());
  }
  return deleted;
}

}  // namespace

Result<std::vector<ScanRoot>> query_scan_roots(Connection& conn) {
  auto stmt =
      conn.prepare_cached("SELECT id, path, added_at FROM scan_roots ORDER BY added_at DESC");
  if (!stmt.ok()) return stmt.error();
  return stmt->read_rows([](const Statement& row) -> Result<ScanRoot> {
    auto id = row.read_int64(0);
    if (!id.ok()) return id.error();
    auto path = row.read_text(1);
    if (!path.ok()) return path.error();
    auto added = row.read_int64(2);
    if (!added.ok()) return added.error();
    return ScanRoot{*id, std::move(*path), *added};
  });
}

Status insert_scan_root(Connection& conn, std::string_view path_text, int64_t added_at) {
  auto stmt = conn.prepare("INSERT OR IGNORE INTO scan_roots (path, added_at) VALUES (?1, ?2)");
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, path_text); !s.ok()) return s;
  if (auto s = stmt->bind_int64(2, added_at); !s.ok()) return s;
  return stmt->run();
}

namespace {

// True when a pass over `outer` would walk into `inner`, a folder below it: no folder on the
// way, `inner` itself included, has a name that the name rules leave out.
bool pass_reaches(std::string_view outer, std::string_view inner) {
  // Every path below `outer` begins with the low end of the range below it.
  return every_component_indexable(inner.substr(platform::range_below(outer).first.size()));
}

// Hands the rows of `removed` that lie below `keeper` to `keeper`.
Status reassign_rows(Connection& conn, std::string_view removed, std::string_view keeper) {
  const auto [low, high] = platform::range_below(keeper);
  auto stmt = conn.prepare(
      "UPDATE files SET source_root = ?1 WHERE source_root = ?2 AND path >= ?3 AND path < ?4");
  if (!stmt.ok()) return stmt.error();
  for (const Status& s : {stmt->bind_text(1, keeper), stmt->bind_text(2, removed),
                          stmt->bind_text(3, low), stmt->bind_text(4, high)}) {
    if (!s.ok()) return s;
  }
  return stmt->run();
}

// Rows of a root that is no longer listed. A root listed again meanwhile keeps them.
constexpr std::string_view kDeleteRowsOfRemovedRoot =
    "DELETE FROM files WHERE source_root = ?1 "
    "AND NOT EXISTS (SELECT 1 FROM scan_roots WHERE path = ?1)";

// Taking a row out costs about what writing it costs (the trigram index handles each of its
// trigrams either way), so when the rows that go outnumber the rows that stay, the table is
// emptied at once, which costs nothing per row, and the rows that stay are written back, ids and
// all, instead of each going row by row.
constexpr int64_t kRemoveCostPerWriteCost = 1;

// The rows of a removed root all at once, inside the caller's transaction.
Status delete_rows_of_removed_root_at_once(Connection& conn, std::string_view root, int64_t going,
                                           int64_t staying) {
  auto run_for_root = [&](std::string_view sql) -> Status {
    auto stmt = conn.prepare(sql);
    if (!stmt.ok()) return stmt.error();
    if (auto s = stmt->bind_text(1, root); !s.ok()) return s;
    return stmt->run();
  };
  if (going * kRemoveCostPerWriteCost <= staying) return run_for_root(kDeleteRowsOfRemovedRoot);

  // Without its delete trigger the table is emptied without a visit to each row; the rows
  // written back index themselves through the insert trigger, and ids are never reused (the
  // table counts them in sqlite_sequence), so nothing that refers to a row by id is misled.
  for (const std::string_view step :
       {"DROP TRIGGER files_fts_delete", "DROP TABLE IF EXISTS temp.removal_keep",
        "CREATE TEMP TABLE removal_keep AS SELECT * FROM files WHERE 0"}) {
    if (auto s = conn.exec(step); !s.ok()) return s;
  }
  if (auto s =
          run_for_root("INSERT INTO temp.removal_keep SELECT * FROM files WHERE source_root != ?1 "
                       "OR EXISTS (SELECT 1 FROM scan_roots WHERE path = ?1)");
      !s.ok()) {
    return s;
  }
  for (const std::string_view step :
       {std::string_view("DELETE FROM files"),
        std::string_view("INSERT INTO files_fts(files_fts) VALUES ('delete-all')"),
        std::string_view("INSERT INTO files SELECT * FROM temp.removal_keep"),
        std::string_view("DROP TABLE temp.removal_keep"), fts_delete_trigger_sql()}) {
    if (auto s = conn.exec(step); !s.ok()) return s;
  }
  return {};
}

struct RemovalShare {
  int64_t going = 0;
  int64_t staying = 0;
};

Result<RemovalShare> removal_share(Connection& conn, std::string_view root) {
  auto going = query_int(conn, "SELECT COUNT(*) FROM files WHERE source_root = ?1", root);
  if (!going.ok()) return going.error();
  if (*going == 0) return RemovalShare{};
  auto all = query_int(conn, "SELECT COUNT(*) FROM files");
  if (!all.ok()) return all.error();
  return RemovalShare{*going, *all - *going};
}

// Runs `step`, a transaction of its own that changes at most `step_rows` rows and answers how
// many it changed, until one changes fewer; between steps the lock is let go and the log
// checkpointed. Answers the rows changed in all.
Result<int64_t> in_write_steps(Connection& conn, int64_t step_rows,
                               const std::function<Result<int64_t>()>& step) {
  int64_t total = 0;
  for (;;) {
    const auto began = std::chrono::steady_clock::now();
    auto changed = step();
    if (!changed.ok()) return changed.error();
    total += *changed;
    if (*changed < step_rows) return total;
    if (Status s = between_write_steps(conn, std::chrono::steady_clock::now() - began); !s.ok()) {
      return s.error();
    }
  }
}

// One write step: at most `step_rows` rows of the removed root, in a transaction of its own.
// Answers the number of rows deleted; a root listed again meanwhile keeps its rows (none go).
Result<int64_t> delete_removal_step(Connection& conn, std::string_view root, int64_t step_rows) {
  auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
  if (!txn.ok()) return txn.error();
  auto stmt = conn.prepare_cached(
      "DELETE FROM files WHERE id IN (SELECT id FROM files WHERE source_root = ?1 "
      "AND NOT EXISTS (SELECT 1 FROM scan_roots WHERE path = ?1) LIMIT ?2)");
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, root); !s.ok()) return s.error();
  if (auto s = stmt->bind_int64(2, step_rows); !s.ok()) return s.error();
  if (auto s = stmt->run(); !s.ok()) return s.error();
  const int64_t deleted = sqlite3_changes64(conn.raw());
  if (auto s = txn->commit(); !s.ok()) return s.error();
  return deleted;
}

// Deletes the rows of a removed root outside any transaction, in write steps that each hold the
// write lock for a bounded time, so that the watcher, a pass or a command that writes waits for
// one step rather than for the whole removal, and the log can be checkpointed between steps.
Result<int64_t> delete_rows_of_removed_root_in_steps(Connection& conn, std::string_view root,
                                                     int64_t step_rows, int64_t rewrite_rows) {
  auto share = removal_share(conn, root);
  if (!share.ok()) return share.error();
  if (share->going == 0) return 0;
  // Few rows stay: writing them back after emptying the table is one step bounded by their
  // number, and far cheaper than taking every row of the root out (each costs about what writing
  // it costs).
  const auto rewrite = [&](const RemovalShare& s) {
    return s.going > s.staying && s.staying <= rewrite_rows;
  };
  if (rewrite(*share)) {
    auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
    if (!txn.ok()) return txn.error();
    auto fresh = removal_share(conn, root);  // under the write lock, as the deletes see it
    if (!fresh.ok()) return fresh.error();
    if (fresh->going == 0 || rewrite(*fresh)) {
      if (fresh->going != 0) {
        if (auto s = delete_rows_of_removed_root_at_once(conn, root, fresh->going, fresh->staying);
            !s.ok()) {
          return s.error();
        }
      }
      if (auto s = txn->commit(); !s.ok()) return s.error();
      return fresh->going;
    }
  }
  return in_write_steps(conn, step_rows,
                        [&] { return delete_removal_step(conn, root, step_rows); });
}

}  // namespace

Result<int64_t> delete_rows_of_unlisted_roots(Connection& conn) {
  if (conn.in_transaction()) return delete_unlisted_root_rows(conn);
  // Each step checks under the write lock that the root is still unlisted, so a root added
  // meanwhile cannot lose rows written for it between the read of the roots and the deletes.
  auto unlisted = unlisted_row_roots(conn);
  if (!unlisted.ok()) return unlisted.error();
  int64_t deleted = 0;
  for (const std::string& root : *unlisted) {
    auto gone =
        delete_rows_of_removed_root_in_steps(conn, root, kRemovalStepRows, kRemovalRewriteRows);
    if (!gone.ok()) return gone.error();
    deleted += *gone;
  }
  return deleted;
}

Status delete_rows_of_removed_root(Connection& conn, std::string_view root) {
  if (!conn.in_transaction()) {
    auto deleted =
        delete_rows_of_removed_root_in_steps(conn, root, kRemovalStepRows, kRemovalRewriteRows);
    if (!deleted.ok()) return deleted.error();
    return {};
  }
  auto share = removal_share(conn, root);
  if (!share.ok()) return share.error();
  if (share->going == 0) return {};
  return delete_rows_of_removed_root_at_once(conn, root, share->going, share->staying);
}

namespace {

// The path text of the root `id`, as stored, whatever it holds (files match it byte for
// byte); none for an unknown id.
Result<std::optional<std::string>> root_path_of(Connection& conn, int64_t id) {
  auto select = conn.prepare("SELECT path FROM scan_roots WHERE id = ?1");
  if (!select.ok()) return select.error();
  if (auto s = select->bind_int64(1, id); !s.ok()) return s.error();
  auto row = select->step();
  if (!row.ok()) return row.error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(select->column_text(0));
}

// Nested roots: a file below a root that stays stays indexed. The newest such root takes it,
// as the last of a pass's roots to write a row leaves its own mark on it: the roots, newest
// first, that take the rows of `removed` below them. Root paths are unique, so no other root
// has the removed one's text: within is below.
Result<std::vector<std::string>> keepers_of(Connection& conn, std::string_view removed) {
  auto roots = query_scan_roots(conn);
  if (!roots.ok()) return roots.error();
  std::vector<std::string> keepers;
  for (const ScanRoot& root : *roots) {
    if (root.path == removed) continue;
    const bool inside_removed = platform::path_text_is_within(root.path, removed);
    const bool holds_removed =
        platform::path_text_is_within(removed, root.path) && pass_reaches(root.path, removed);
    if (inside_removed || holds_removed) keepers.push_back(root.path);
  }
  return keepers;
}

// Takes the root out of the list and hands the rows that also lie below a root that stays to
// that root; answers the removed root's path, or none for an unknown id.
Result<std::optional<std::string>> unlist_scan_root(Connection& conn, int64_t id) {
  auto root_path = root_path_of(conn, id);
  if (!root_path.ok() || !*root_path) return root_path;
  auto delete_root = conn.prepare("DELETE FROM scan_roots WHERE id = ?1");
  if (!delete_root.ok()) return delete_root.error();
  if (auto s = delete_root->bind_int64(1, id); !s.ok()) return s.error();
  if (auto s = delete_root->run(); !s.ok()) return s.error();
  auto keepers = keepers_of(conn, **root_path);
  if (!keepers.ok()) return keepers.error();
  for (const std::string& keeper : *keepers) {
    if (auto s = reassign_rows(conn, **root_path, keeper); !s.ok()) return s.error();
  }
  return root_path;
}

// One step of handing the rows of `removed` that lie below `keeper` to it: at most `step_rows`
// of them, in a transaction of its own. Answers the number handed over.
Result<int64_t> hand_over_step(Connection& conn, const std::string& removed,
                               const std::string& keeper, int64_t step_rows) {
  const auto [low, high] = platform::range_below(keeper);
  auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
  if (!txn.ok()) return txn.error();
  auto stmt = conn.prepare_cached(
      "UPDATE files SET source_root = ?1 WHERE id IN (SELECT id FROM files WHERE "
      "source_root = ?2 AND path >= ?3 AND path < ?4 LIMIT ?5)");
  if (!stmt.ok()) return stmt.error();
  for (const Status& s :
       {stmt->bind_text(1, keeper), stmt->bind_text(2, removed), stmt->bind_text(3, low),
        stmt->bind_text(4, high), stmt->bind_int64(5, step_rows)}) {
    if (!s.ok()) return s.error();
  }
  if (auto s = stmt->run(); !s.ok()) return s.error();
  const int64_t moved = sqlite3_changes64(conn.raw());
  if (auto s = txn->commit(); !s.ok()) return s.error();
  return moved;
}

// Hands the rows of root `id` that lie below a root that stays to that root ahead of the
// removal, at most `step_rows` a transaction, while the root is still listed: the full-text
// text of a row follows its root, so a large handover would hold the write lock for long.
// Every state between steps is one a pass could leave (each row stored under a listed root
// that holds it); the unlisting hands over what was written meanwhile.
Status hand_over_in_steps(Connection& conn, int64_t id, int64_t step_rows) {
  auto root_path = root_path_of(conn, id);
  if (!root_path.ok()) return root_path.error();
  if (!*root_path) return {};
  auto keepers = keepers_of(conn, **root_path);
  if (!keepers.ok()) return keepers.error();
  for (const std::string& keeper : *keepers) {
    auto moved = in_write_steps(
        conn, step_rows, [&] { return hand_over_step(conn, **root_path, keeper, step_rows); });
    if (!moved.ok()) return moved.error();
  }
  return {};
}

Result<std::optional<std::string>> delete_scan_root_rows(Connection& conn, int64_t id) {
  auto removed = unlist_scan_root(conn, id);
  if (!removed.ok() || !*removed) return removed;
  if (auto s = delete_rows_of_removed_root(conn, **removed); !s.ok()) return s.error();
  return removed;
}

}  // namespace

Result<std::optional<std::string>> delete_scan_root(Connection& conn, int64_t id) {
  // A root row gone while its files stay would leave rows that no pass visits again, so both
  // deletes stand or fall together.
  if (conn.in_transaction()) return delete_scan_root_rows(conn, id);
  auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
  if (!txn.ok()) return txn.error();
  auto removed = delete_scan_root_rows(conn, id);
  if (!removed.ok()) return removed;  // rolled back by txn
  if (auto s = txn->commit(); !s.ok()) return s.error();
  return removed;
}

Result<std::optional<std::string>> remove_scan_root_in_steps(Connection& conn, int64_t id,
                                                             int64_t step_rows,
                                                             int64_t rewrite_rows) {
  if (Status s = hand_over_in_steps(conn, id, step_rows); !s.ok()) return s.error();
  std::optional<std::string> removed;
  {
    // Unlisting is one short step: from its commit on, no pass or watcher batch writes for the
    // root, and rows left by a failure or a crash belong to no listed root, which the next pass
    // deletes (delete_rows_of_unlisted_roots).
    auto txn = Transaction::begin(conn, TransactionKind::kImmediate);
    if (!txn.ok()) return txn.error();
    auto unlisted = unlist_scan_root(conn, id);
    if (!unlisted.ok()) return unlisted;  // rolled back by txn
    if (!*unlisted) return unlisted;      // nothing changed: rolled back by txn
    if (auto s = txn->commit(); !s.ok()) return s.error();
    removed = std::move(*unlisted);
  }
  auto deleted = delete_rows_of_removed_root_in_steps(conn, *removed, step_rows, rewrite_rows);
  if (!deleted.ok()) return deleted.error();
  return removed;
}

}  // namespace quillo::index
