#include "lib/cleanup/executor.h"

#include <cerrno>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "lib/cleanup/index_rows.h"
#include "lib/cleanup/move_journal.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/file_steps.h"
#include "lib/platform/os_error.h"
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

constexpr std::string_view kDeleteActionFile =
    "DELETE FROM organization_action_files WHERE id = ?1";

// The longest name most file systems take, in bytes.
constexpr size_t kNameMaxBytes = 255;

bool is_absolute_folder(std::string_view folder) { return !folder.empty() && folder[0] == '/'; }

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).
bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

bool has_parent_component(std::string_view folder) {
  size_t pos = 0;
  while (pos <= folder.size()) {
    size_t next = folder.find('/', pos);
    if (next == std::string_view::npos) next = folder.size();
    if (folder.substr(pos, next - pos) == "..") return true;
    pos = next + 1;
  }
  return false;
}

// At most `max_bytes` of `text`, cut before a UTF-8 continuation byte so no character is split.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return text.substr(0, cut);
}

Result<std::string> checked_new_name(const CleanupSuggestion& s) {
  const std::string name = s.suggested_name ? clean_suggested_name(*s.suggested_name) : "";
  if (name.empty()) return make_error("This rename suggestion does not include a new name.");
  if (name == "." || name == ".." || name.find('/') != std::string::npos ||
      has_control_character(name)) {
    return make_error("This rename suggestion's new name cannot be used as a file name.");
  }
  if (name.size() > kNameMaxBytes) return platform::os_error(ENAMETOOLONG);
  return name;
}

Result<std::string> checked_folder_text(const CleanupSuggestion& s) {
  const std::string_view trimmed =
      s.suggested_folder ? platform::trim_white_space(*s.suggested_folder) : std::string_view();
  if (trimmed.empty()) return make_error("This move suggestion does not include a target folder.");
  if (has_parent_component(trimmed) || trimmed.find('\0') != std::string_view::npos) {
    return make_error("This move suggestion's target folder cannot contain \"..\".");
  }
  return std::string(trimmed);
}

bool under_any_root(const std::string& folder, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    if (!root.empty() && path_is_under(folder, root)) return true;
  }
  return false;
}

// The scan roots as the system reaches them, so a link inside a root cannot lead out of it.
Result<std::vector<std::string>> resolved_roots(index::Connection& conn) {
  auto roots = index::list_scan_root_paths(conn);
  if (!roots) return roots.error();
  std::vector<std::string> out;
  for (const std::string& root : *roots) {
    auto real = platform::resolved_folder(root);
    out.push_back(real ? *real : root);
  }
  return out;
}

// One file the suggestion moves: where it is, by the index, and where it goes.
struct PlannedFile {
  std::string path;
  std::string source_root;
  std::string folder;
  std::string name;  // before a free name is chosen
  FileId id;         // the file that was checked, which alone may move
};

// A folder a file lands in must be named exactly by the history's text, or an undo could never
// find the file there again.
Status recordable_folder(const std::string& folder) {
  if (platform::is_valid_utf8(folder)) return Status();
  return make_error(
      "This target folder's path is not valid UTF-8, so the history could not name it: " +
      platform::lossy_utf8(folder));
}

// Where a suggestion's files go, checked before any file is looked at: a new name, a folder
// text to resolve against each file's own folder, or one stash folder for all of them.
struct Destination {
  std::optional<std::string> new_name;
  std::optional<std::string> folder_text;
  std::optional<std::string> stash_folder;
  std::vector<std::string> roots;  // for a move, the folders a target must lie under
};

Result<Destination> checked_destination(index::Connection& conn, const std::string& action,
                                        const CleanupSuggestion& s, int64_t now,
                                        const ExecuteEnv& env) {
  Destination d;
  if (action == "rename") {
    auto name = checked_new_name(s);
    if (!name) return name.error();
    d.new_name = std::move(*name);
  } else if (action == "move") {
    auto folder = checked_folder_text(s);
    if (!folder) return folder.error();
    d.folder_text = std::move(*folder);
    auto listed = resolved_roots(conn);
    if (!listed) return listed.error();
    d.roots = std::move(*listed);
  } else {
    auto data = env.data_folder ? env.data_folder()
                                : Result<std::string>(make_error("no data folder lookup"));
    if (!data) return with_context("Could not resolve Quillo data folder: ", data.error());
    const std::string title = clean_suggested_name(s.title);
    // Resolved now: no step that places a file follows a link on its way.
    auto real = platform::resolved_folder(
        join_path(join_path(*data, kStashFolderName),
                  std::to_string(now) + "-" + std::string(utf8_prefix(title, kStashTitleBytes))));
    if (!real) return real.error();
    if (Status ok = recordable_folder(*real); !ok) return ok.error();
    d.stash_folder = std::move(*real);
  }
  return d;
}

// The folder a move suggestion sends a file in `parent` to, as checked, so no link on the way
// can lead the file elsewhere; nothing when the file is already there.
Result<std::optional<std::string>> checked_move_folder(const Destination& d,
                                                       const std::string& parent) {
  const std::string folder =
      is_absolute_folder(*d.folder_text) ? *d.folder_text : join_path(parent, *d.folder_text);
  auto real = platform::resolved_folder(folder);
  if (!real) return real.error();
  if (!under_any_root(*real, d.roots)) {
    return make_error(
        "This move suggestion's target folder is outside the folders Quillo "
        "indexes: " +
        folder);
  }
  auto own = platform::resolved_folder(parent);
  if (own && *own == *real) return std::optional<std::string>();
  if (Status ok = recordable_folder(*real); !ok) return ok.error();
  return std::optional<std::string>(std::move(*real));
}

// Checks the whole suggestion and says where each file goes; writes nothing and moves nothing.
Result<std::vector<PlannedFile>> plan_files(index::Connection& conn, const std::string& action,
                                            const CleanupSuggestion& s, int64_t now,
                                            const ExecuteEnv& env) {
  auto destination = checked_destination(conn, action, s, now, env);
  if (!destination) return destination.error();
  const Destination& d = *destination;

  std::vector<PlannedFile> planned;
  std::set<std::string> planned_paths;
  // One read of the index for the whole plan, not one per file.
  auto reading = index::Transaction::begin(conn, index::TransactionKind::kDeferred);
  if (!reading) return reading.error();
  for (const index::FileRecord& given : s.files) {
    auto rows = index::query_files_by_paths(conn, {given.path});
    if (!rows) return rows.error();
    if (rows->empty()) {
      // Gone, and the index has noticed: nothing to move. Present but never indexed: not ours.
      if (!platform::read_file_meta(given.path, platform::LinkMode::kNoFollow)) continue;
      return make_error("This file is not in the index: " + given.path);
    }
    const index::FileRecord& row = rows->front();
    auto meta = platform::read_file_meta(row.path, platform::LinkMode::kNoFollow);
    if (!meta) continue;  // gone or unreachable: nothing to move
    if (meta->kind != platform::FileKind::kRegular) {
      return make_error("Only regular files can be cleaned up, not folders or links: " + row.path);
    }
    auto id = platform::regular_file_id(row.path, platform::Links::kNotLast);
    if (!id) continue;                                     // gone since the look above
    if (!planned_paths.insert(row.path).second) continue;  // listed twice: moved once
    const auto file_name = platform::last_component(row.path);
    if (!file_name) return make_error("Could not read the file name.");
    auto parent = parent_folder(row.path);
    if (!parent) return make_error("Could not find the parent folder.");

    PlannedFile p{row.path, row.source_root, "", std::string(*file_name), *id};
    if (d.new_name) {
      p.folder = *parent;
      p.name = *d.new_name;
    } else if (d.stash_folder) {
      p.folder = *d.stash_folder;
    } else {
      auto folder = checked_move_folder(d, *parent);
      if (!folder) return folder.error();
      if (!*folder) continue;  // already there: left as it is
      p.folder = std::move(**folder);
    }
    planned.push_back(std::move(p));
  }
  return planned;
}

// While it lives, every commit on the connection reaches the disk before the commit returns:
// the rows that say where files are going must survive a power cut that the moves may
// survive. Only those rows need it; the connection's own setting comes back afterwards.
class DurableCommits {
 public:
  explicit DurableCommits(index::Connection& conn) : conn_(conn) {
    auto stmt = conn_.prepare("PRAGMA synchronous");
    if (!stmt) return;
    auto row = stmt->step();
    if (!row || !*row) return;
    previous_ = stmt->column_int64(0);
    if (!conn_.exec("PRAGMA synchronous = FULL")) previous_.reset();
  }
  DurableCommits(const DurableCommits&) = delete;
  DurableCommits& operator=(const DurableCommits&) = delete;
  ~DurableCommits() {
    if (previous_) (void)conn_.exec("PRAGMA synchronous = " + std::to_string(*previous_));
  }

 private:
  index::Connection& conn_;
  std::optional<int64_t> previous_;
};

// One file with its chosen target and its history row.
struct Move {
  const PlannedFile* file = nullptr;
  std::string target;
  std::string new_path;  // the target as the history writes it
  int64_t row_id = 0;
};

// Writes the entry with a row for every file and notes each move as begun, in one durable
// transaction: before any file moves the history knows where each may be.
Status record_planned(index::Connection& conn, OrganizationAction& a, std::vector<Move>& moves) {
  const DurableCommits durable(conn);
  auto tx = index::Transaction::begin(conn, index::TransactionKind::kImmediate);
  if (!tx) return tx.error();
  if (Status s = run_insert_action(conn, a.action_type, a.title, a.remark, a.created_at); !s) {
    return s;
  }
  a.id = conn.last_insert_rowid();
  for (Move& m : moves) {
    if (Status s = run_insert_file(conn, a.id, m.file->path, m.new_path); !s) return s;
    m.row_id = conn.last_insert_rowid();
    if (Status s = journal_begin(conn, m.row_id, m.file->id); !s) return s;
  }
  return tx->commit();
}

// Files whose moves are done: their notes go and the index follows, in one transaction. The
// moves stand whatever the database says; the next indexing pass mends a row left behind, and
// a note left behind is dropped by the next run.
void record_done(index::Connection& conn, const std::vector<const Move*>& done,
                 const platform::Clock& clock) {
  auto tx = index::Transaction::begin(conn, index::TransactionKind::kImmediate);
  std::vector<IndexedAt> now_at;
  std::vector<std::string> gone_from;
  for (const Move* d : done) {
    const Move& m = *d;
    (void)journal_end(conn, m.row_id);
    if (path_is_under(m.target, m.file->source_root)) {
      now_at.push_back(IndexedAt{m.target, m.file->source_root});
    }
    gone_from.push_back(m.file->path);
  }
  (void)update_index_rows(conn, now_at, gone_from, clock);
  if (tx) (void)tx->commit();
}

// Rows of files that did not move go again, and the entry with them when none moved.
Status drop_unmoved(index::Connection& conn, int64_t action_id,
                    const std::vector<const Move*>& unmoved, bool none_moved) {
  auto tx = index::Transaction::begin(conn, index::TransactionKind::kImmediate);
  if (!tx) return tx.error();
  for (const Move* m : unmoved) {
    if (Status s = run_with_id(conn, kDeleteActionFile, m->row_id); !s) return s;
    if (Status s = journal_end(conn, m->row_id); !s) return s;
  }
  if (none_moved) {
    if (Status s = run_with_id(conn, kDeleteAction, action_id); !s) return s;
  }
  return tx->commit();
}

// Under the database lock: settles moves an earlier run left begun, plans the files, picks a
// free target for each and records them all before any moves. `moves` points into `planned`.
Status plan_and_record(platform::PoisonMutex<index::Connection>& db,
                       const CleanupSuggestion& suggestion, const ExecuteEnv& env,
                       OrganizationAction& result, std::vector<PlannedFile>& planned,
                       std::vector<Move>& moves) {
  FileOps& files = *env.files;
  auto guard = db.lock();
  if (!guard) return guard.error();
  index::Connection& conn = **guard;
  if (Status s = settle_begun_moves(conn, files); !s) return s;
  auto plan = plan_files(conn, result.action_type, suggestion, result.created_at, env);
  if (!plan) return plan.error();
  planned = std::move(*plan);

  std::set<std::string> chosen;
  for (const PlannedFile& f : planned) {
    if (!files.exists(f.path)) continue;
    const std::string wanted = join_path(f.folder, f.name);
    auto target = unique_target_path(files, wanted, &chosen);
    if (!target) return make_error("Could not find a free name for " + wanted);
    chosen.insert(*target);
    moves.push_back(Move{&f, *target, platform::lossy_utf8(*target), 0});
  }
  if (moves.empty()) {
    return make_error("No files were moved. They may have already been moved or removed.");
  }
  return record_planned(conn, result, moves);
}

// How many moves are written back to the database at a time; between two batches other
// commands get the database.
constexpr size_t kDoneBatch = 256;
// Copies to another volume wait for one flush together; past this many bytes of them the
// batch is finished early, so a few large files do not sit unflushed for long.
constexpr uint64_t kPendingBytes = 64 << 20;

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

  // Clean-ups and undos take turns; the database is only held while it is written, so
  // searches go on while files move.
  auto turn = take_cleanup_turn(db);
  if (!turn) return turn.error();
  FileOps& files = *env.files;
  std::vector<PlannedFile> planned;
  std::vector<Move> moves;
  if (Status s = plan_and_record(db, suggestion, env, result, planned, moves); !s) {
    return s.error();
  }

  // A file with several names in the suggestion stays one file: its later names are linked to
  // the first one's new place when that lies on another volume.
  std::map<std::pair<uint64_t, uint64_t>, std::string> placed;
  std::vector<const Move*> done;     // since the last batch was written
  std::vector<const Move*> unmoved;  // skipped, failed or never reached
  std::optional<Error> failure;
  MoveBatch batch(files);
  std::vector<const Move*> begun;  // in the batch, in order
  // A failure of a file that is gone since it was planned only skips it, as a file already
  // gone then was skipped.
  auto note_failure = [&](const Move& m, const Status& s) {
    unmoved.push_back(&m);
    if (!failure && platform::read_file_meta(m.file->path, platform::LinkMode::kNoFollow)) {
      failure = s.error();
    }
  };
  auto finish_batch = [&]() -> Status {
    const std::vector<MoveOutcome> outcomes = batch.finish();
    for (size_t i = 0; i < begun.size(); ++i) {
      const Move& m = *begun[i];
      const MoveOutcome& o = outcomes[i];
      if (o.kind == MoveOutcome::Kind::kFailed) {
        note_failure(m, o.status);
        continue;
      }
      // A copy kept beside a file that took the source's name is where the history says.
      if (o.kind == MoveOutcome::Kind::kCopyKept && !failure) failure = o.status.error();
      result.files.push_back(OrganizationActionFile{m.file->path, m.new_path});
      done.push_back(&m);
    }
    begun.clear();
    if (done.size() < kDoneBatch) return Status();
    auto guard = db.lock();
    if (!guard) return guard.error();
    record_done(**guard, done, *env.clock);
    done.clear();
    return Status();
  };
  for (const Move& m : moves) {
    if (failure) {
      unmoved.push_back(&m);
      continue;
    }
    const auto key = std::make_pair(m.file->id.device, m.file->id.inode);
    const auto same = placed.find(key);
    MoveRequest request{m.file->path, m.target, m.file->id, std::nullopt};
    if (same != placed.end()) request.same_file_at = same->second;
    if (Status s = batch.add(std::move(request)); !s) {
      note_failure(m, s);
    } else {
      placed.emplace(key, m.target);
      begun.push_back(&m);
    }
    if (failure || batch.size() >= kDoneBatch || batch.pending_bytes() >= kPendingBytes) {
      if (Status s = finish_batch(); !s) return s.error();
    }
  }
  if (Status s = finish_batch(); !s) return s.error();

  auto guard = db.lock();
  if (!guard) return guard.error();
  record_done(**guard, done, *env.clock);
  if (!unmoved.empty()) {
    if (Status s = drop_unmoved(**guard, result.id, unmoved, result.files.empty()); !s) {
      return s.error();
    }
  }
  if (failure) return *failure;
  if (result.files.empty()) {
    return make_error("No files were moved. They may have already been moved or removed.");
  }
  return result;
}

}  // namespace quillo::cleanup
