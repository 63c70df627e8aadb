#include "lib/cleanup/history.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "lib/cleanup/index_rows.h"
#include "lib/cleanup/move_journal.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/file_steps.h"
#include "lib/platform/path_parts.h"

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
constexpr std::string_view kSelectActionRows =
    "SELECT id, original_path, new_path FROM organization_action_files WHERE action_id = ?1 "
    "ORDER BY id ASC";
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

// One history row and what its undo does with it.
struct Back {
  int64_t row_id = 0;
  OrganizationActionFile file;
  // kHome: already home (an earlier undo or a move cut short), only the index follows;
  // kSkip: cannot come home, named in the answer.
  enum class Step { kMove, kDropCopy, kHome, kSkip } step = Step::kSkip;
  FileId there;  // the file at new_path, for a move back
};

Result<std::vector<Back>> read_rows(index::Connection& conn, int64_t action_id) {
  auto stmt = conn.prepare_cached(kSelectActionRows);
  if (!stmt) return stmt.error();
  if (Status s = stmt->bind_int64(1, action_id); !s) return s.error();
  return stmt->read_rows([](const index::Statement& row) -> Result<Back> {
    Back b;
    auto id = row.read_int64(0);
    if (!id) return id.error();
    auto original = row.read_text(1);
    if (!original) return original.error();
    auto moved_to = row.read_text(2);
    if (!moved_to) return moved_to.error();
    b.row_id = *id;
    b.file = OrganizationActionFile{std::move(*original), std::move(*moved_to)};
    return b;
  });
}

bool anything_at(FileOps& files, const std::string& path) {
  return files.exists(path) || platform::read_file_meta(path, platform::LinkMode::kNoFollow).ok();
}

// Rows whose files are home: the index follows and their notes go, in one transaction.
Status record_home(index::Connection& conn, const std::vector<const Back*>& home,
                   const platform::Clock& clock) {
  auto tx = index::Transaction::begin(conn, index::TransactionKind::kImmediate);
  if (!tx) return tx.error();
  std::vector<IndexedAt> now_at;
  std::vector<std::string> gone_from;
  for (const Back* b : home) {
    auto root = root_of(conn, b->file.original_path);
    if (!root) return root.error();
    now_at.push_back(IndexedAt{b->file.original_path, std::move(*root)});
    gone_from.push_back(b->file.new_path);
    if (Status s = journal_end(conn, b->row_id); !s) return s;
  }
  if (Status s = update_index_rows(conn, now_at, gone_from, clock); !s) return s;
  return tx->commit();
}

constexpr size_t kHomeBatch = 256;
// As in the executor: copies from another volume past this many bytes are flushed early.
constexpr uint64_t kPendingBytes = 64 << 20;

// One entry's files in the order they were moved.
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

Status check_not_reverted(index::Connection& conn, int64_t id) {
  auto stmt = conn.prepare_cached(kSelectRevertedAt);
  if (!stmt) return stmt.error();
  if (Status s = stmt->bind_int64(1, id); !s) return s;
  auto row = stmt->step();
  if (!row) return row.error();
  if (!*row) return Status();
  auto reverted = stmt->read_optional_int64(0);
  if (!reverted) return reverted.error();
  if (*reverted) return make_error("This action has already been reverted.");
  return Status();
}

// What each file needs, judged before anything moves: only a regular file comes back, and
// only into a free place, unless what stands there is known to be the other half of this
// program's own interrupted copy. Returns the rows that move back; `left_out` gets a line for
// each that cannot come home.
std::vector<Back*> judge_rows(std::vector<Back>& rows, const std::map<int64_t, FileId>& began,
                              FileOps& files, std::string& left_out) {
  std::vector<Back*> moving;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    Back& b = *it;
    const bool taken = anything_at(files, b.file.original_path);
    auto there = platform::regular_file_id(b.file.new_path, platform::Links::kNotLast);
    if (!there) {
      if (anything_at(files, b.file.new_path)) {
        append_line(left_out,
                    "Cannot revert because this is not a regular file: " + b.file.new_path);
      } else if (!taken) {
        append_line(left_out, "Cannot revert because this file is missing: " + b.file.new_path);
      } else {
        b.step = Back::Step::kHome;
      }
      continue;
    }
    b.there = *there;
    if (taken) {
      const auto source = began.find(b.row_id);
      if (source == began.end() ||
          !copy_left_by_move(b.file.original_path, b.file.new_path, source->second)) {
        append_line(left_out, "Cannot revert because the original path already exists: " +
                                  b.file.original_path);
        continue;
      }
      b.step = Back::Step::kDropCopy;
      continue;
    }
    b.step = Back::Step::kMove;
    moving.push_back(&b);
  }
  return moving;
}

// An entry's rows, each judged, with the moves back noted as begun, all at once and lasting,
// before any of them.
Result<std::vector<Back>> judged_rows(index::Connection& conn, int64_t id, FileOps& files,
                                      std::string& left_out) {
  if (Status s = check_not_reverted(conn, id); !s) return s.error();
  auto rows = read_rows(conn, id);
  if (!rows) return rows.error();
  auto begun = begun_moves(conn, id);
  if (!begun) return begun.error();
  std::map<int64_t, FileId> began;
  for (const BegunMove& m : *begun) began.emplace(m.file_id, m.source);

  const std::vector<Back*> moving = judge_rows(*rows, began, files, left_out);
  if (!moving.empty()) {
    auto tx = index::Transaction::begin(conn, index::TransactionKind::kImmediate);
    if (!tx) return tx.error();
    for (const Back* b : moving) {
      if (Status s = journal_begin(conn, b->row_id, b->there); !s) return s.error();
    }
    if (Status s = tx->commit(); !s) return s.error();
  }
  return rows;
}

// Brings judged rows home in batches, writing to the database only between them so searches
// go on while files move. The first failure stops the undo: later rows are not taken up.
class MovesBack {
 public:
  MovesBack(platform::PoisonMutex<index::Connection>& db, FileOps& files,
            const platform::Clock& clock)
      : db_(db), files_(files), clock_(clock), batch_(files) {}

  bool failed() const { return failure_.has_value(); }

  void add(const Back& b) {
    if (b.step == Back::Step::kSkip) return;
    if (b.step == Back::Step::kDropCopy) {
      if (Status s = files_.remove(b.file.new_path, &b.there); !s) {
        failure_ = s.error();
        return;
      }
      home_.push_back(&b);
    } else if (b.step == Back::Step::kHome) {
      home_.push_back(&b);
    } else if (Status s = add_move(b); !s) {
      failure_ = s.error();
      return;
    }
    if (batch_.size() >= kHomeBatch || batch_.pending_bytes() >= kPendingBytes) finish_batch();
    if (home_.size() >= kHomeBatch) {
      if (Status s = write_home(); !s) failure_ = s.error();
    }
  }

  // Waits for the moves still in the batch and records every file home; the first failure.
  Status finish() {
    finish_batch();
    if (Status s = write_home(); !s && !failure_) failure_ = s.error();
    if (failure_) return *failure_;
    return Status();
  }

 private:
  Status add_move(const Back& b) {
    // Into the folder as it is reached when the undo gets to it first, through no link from
    // there on.
    const std::string name =
        std::string(platform::last_component(b.file.original_path).value_or(b.file.original_path));
    const std::string parent = parent_folder(b.file.original_path).value_or(".");
    auto known = folders_.find(parent);
    if (known == folders_.end()) {
      auto folder = platform::resolved_folder(parent);
      if (!folder) return folder.error();
      known = folders_.emplace(parent, std::move(*folder)).first;
    }
    const std::string target = join_path(known->second, name);
    const auto key = std::make_pair(b.there.device, b.there.inode);
    const auto same = restored_.find(key);
    MoveRequest request{b.file.new_path, target, b.there, std::nullopt};
    if (same != restored_.end()) request.same_file_at = same->second;
    if (Status s = batch_.add(std::move(request)); !s) return s;
    restored_.emplace(key, target);
    begun_.push_back(&b);
    return Status();
  }

  Status write_home() {
    if (home_.empty()) return Status();
    auto guard = db_.lock();
    if (!guard) return guard.error();
    Status s = record_home(**guard, home_, clock_);
    home_.clear();
    return s;
  }

  void finish_batch() {
    const std::vector<MoveOutcome> outcomes = batch_.finish();
    for (size_t i = 0; i < begun_.size(); ++i) {
      if (outcomes[i].kind == MoveOutcome::Kind::kFailed) {
        if (!failure_) failure_ = outcomes[i].status.error();
        continue;
      }
      // A copy kept at home beside a file that took the stashed one's name: the file is home.
      if (outcomes[i].kind == MoveOutcome::Kind::kCopyKept && !failure_) {
        failure_ = outcomes[i].status.error();
      }
      home_.push_back(begun_[i]);
    }
    begun_.clear();
    if (home_.size() >= kHomeBatch) {
      if (Status s = write_home(); !s && !failure_) failure_ = s.error();
    }
  }

  platform::PoisonMutex<index::Connection>& db_;
  FileOps& files_;
  const platform::Clock& clock_;
  MoveBatch batch_;
  std::vector<const Back*> begun_;  // in the batch, in order
  std::vector<const Back*> home_;
  // Files with several names come back as one file, as they left.
  std::map<std::pair<uint64_t, uint64_t>, std::string> restored_;
  std::map<std::string, std::string> folders_;  // each original folder as reached now
  std::optional<Error> failure_;
};

Status mark_reverted(index::Connection& conn, int64_t id, const platform::Clock& clock) {
  auto stmt = conn.prepare_cached(kMarkReverted);
  if (!stmt) return stmt.error();
  if (Status s = stmt->bind_int64(1, clock.now_unix()); !s) return s;
  if (Status s = stmt->bind_int64(2, id); !s) return s;
  return stmt->run();
}

}  // namespace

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
  auto turn = take_cleanup_turn(db);
  if (!turn) return turn.error();
  std::vector<Back> rows;
  std::string left_out;  // one line per file that cannot come home
  {
    auto guard = db.lock();
    if (!guard) return guard.error();
    auto judged = judged_rows(**guard, id, files, left_out);
    if (!judged) return judged.error();
    rows = std::move(*judged);
  }

  MovesBack back(db, files, clock);
  for (auto it = rows.rbegin(); it != rows.rend() && !back.failed(); ++it) back.add(*it);
  if (Status s = back.finish(); !s) return s.error();
  if (!left_out.empty()) return make_error(std::move(left_out));

  auto guard = db.lock();
  if (!guard) return guard.error();
  index::Connection& conn = **guard;
  if (Status s = mark_reverted(conn, id, clock); !s) return s.error();
  return query_organization_actions(conn);
}

}  // namespace quillo::cleanup
