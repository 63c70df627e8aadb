/*
 * Serialises clean-ups and undos, and keeps a note of each move so that a later run can finish or
 * forget what a crash interrupted. The order is to take the turn, settle old notes, then for each
 * file call journal_begin, move it and call journal_end. Settling compares the files at both paths
 * with the noted device and inode. Only begun_moves creates the table, so it or settle_begun_moves
 * has to run on a new database before the first journal_begin.
 */
#include "lib/cleanup/move_journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "lib/platform/file_steps.h"
#include "lib/platform/os_error.h"

namespace quillo::cleanup {
namespace {

constexpr std::string_view kCreateJournal =
    "CREATE TABLE IF NOT EXISTS organization_moves_begun (\n"
    "  file_id INTEGER PRIMARY KEY,\n"
    "  source_device INTEGER NOT NULL,\n"
    "  source_inode INTEGER NOT NULL\n"
    ")";
constexpr std::string_view kInsertBegun =
    "INSERT OR REPLACE INTO organization_moves_begun (file_id, source_device, source_inode)\n"
    "VALUES (?1, ?2, ?3)";
constexpr std::string_view kDeleteBegun = "DELETE FROM organization_moves_begun WHERE file_id = ?1";
// Passing 0 for ?1 switches the filter off, while 7 lists only the notes of entry 7. The join
// passes over a note whose history row no longer exists.
constexpr std::string_view kSelectBegun =
    "SELECT b.file_id, f.action_id, f.original_path, f.new_path, b.source_device, "
    "b.source_inode\n"
    "FROM organization_moves_begun b JOIN organization_action_files f ON f.id = b.file_id\n"
    "WHERE ?1 = 0 OR f.action_id = ?1\n"
    "ORDER BY b.file_id";
constexpr std::string_view kDeleteFileRow = "DELETE FROM organization_action_files WHERE id = ?1";
// Has to run after the file's row is deleted: an entry that had two files keeps one and stays,
// while an entry that had one is now empty and goes.
constexpr std::string_view kDeleteEmptyAction =
    "DELETE FROM organization_actions WHERE id = ?1 AND reverted_at IS NULL AND NOT EXISTS "
    "(SELECT 1 FROM organization_action_files WHERE action_id = ?1)";

Status run_with_id(index::Connection& conn, std::string_view sql, int64_t id) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return stmt.error();
  if (Status s = stmt->bind_int64(1, id); !s) return s;
  return stmt->run();
}

}  // namespace

// The moved-from turn gets -1, otherwise its destructor would close the descriptor and release the
// lock its new owner relies on.
CleanupTurn::CleanupTurn(CleanupTurn&& other) noexcept
    : in_process_(std::move(other.in_process_)), fd_(other.fd_) {
  other.fd_ = -1;
}

CleanupTurn::~CleanupTurn() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor lets go of the lock
}

namespace {

// The lock file of the database at `database_path`.
std::string cleanup_lock_path(const std::string& database_path) {
  return database_path + ".cleanup-lock";
}

}  // namespace

// The mutex is taken before the file lock, so threads of this process queue on the mutex. The
// database lock is held only while the file name is read, so waiting for another process does not
// block other users of the connection. On an early return the destructor of `turn` releases
// whatever was already taken.
Result<CleanupTurn> take_cleanup_turn(platform::PoisonMutex<index::Connection>& db) {
  static std::mutex running;
  CleanupTurn turn{std::unique_lock<std::mutex>(running)};
  std::string database;
  {
    auto guard = db.lock();
    if (!guard) return guard.error();
    // The name belongs to the connection, so it is copied while the guard is held.
    const char* name = ::sqlite3_db_filename((*guard)->raw(), "main");
    database = name ? name : "";
  }
  if (database.empty()) return turn;  // a database in memory: no other process can share it
  // A file of its own: a descriptor of the database file opened and closed here would drop the
  // database's own locks on it.
  const std::string path = cleanup_lock_path(database);
  // The lock belongs to the open file description, so without O_CLOEXEC a program started
  // meanwhile could inherit it and keep it held after this turn ends.
  turn.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (turn.fd_ < 0) {
    return platform::os_error(errno, "Could not take the clean-up lock: ");
  }
  // A signal can interrupt the wait, so EINTR tries again; other errors end it.
  while (::flock(turn.fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      return platform::os_error(errno, "Could not take the clean-up lock: ");
    }
  }
  return turn;
}

namespace {

// Creates the journal's table when it is missing.
Status ensure_journal(index::Connection& conn) { return conn.exec(std::string(kCreateJournal)); }

}  // namespace

Status journal_begin(index::Connection& conn, int64_t file_id, const FileId& source) {
  auto stmt = conn.prepare_cached(kInsertBegun);
  if (!stmt) return stmt.error();
  if (Status s = stmt->bind_int64(1, file_id); !s) return s;
  // SQLite integers are signed, so an identity above the signed range is stored as a negative
  // number, and begun_moves casts it back to the same unsigned value.
  if (Status s = stmt->bind_int64(2, static_cast<int64_t>(source.device)); !s) return s;
  if (Status s = stmt->bind_int64(3, static_cast<int64_t>(source.inode)); !s) return s;
  return stmt->run();
}

Status journal_end(index::Connection& conn, int64_t file_id) {
  return run_with_id(conn, kDeleteBegun, file_id);
}

Result<std::vector<BegunMove>> begun_moves(index::Connection& conn, int64_t action_id) {
  if (Status s = ensure_journal(conn); !s) return s.error();
  auto stmt = conn.prepare_cached(kSelectBegun);
  if (!stmt) return stmt.error();
  if (Status s = stmt->bind_int64(1, action_id); !s) return s.error();
  return stmt->read_rows([](const index::Statement& row) -> Result<BegunMove> {
    BegunMove m;
    auto file_id = row.read_int64(0);
    if (!file_id) return file_id.error();
    auto action = row.read_int64(1);
    if (!action) return action.error();
    auto original = row.read_text(2);
    if (!original) return original.error();
    auto moved_to = row.read_text(3);
    if (!moved_to) return moved_to.error();
    auto device = row.read_int64(4);
    if (!device) return device.error();
    auto inode = row.read_int64(5);
    if (!inode) return inode.error();
    m.file_id = *file_id;
    m.action_id = *action;
    m.original_path = std::move(*original);
    m.new_path = std::move(*moved_to);
    m.source = FileId{static_cast<uint64_t>(*device), static_cast<uint64_t>(*inode)};
    return m;
  });
}

// A failed lookup also gives nullopt, so an empty answer does not prove that the path is free.
std::optional<FileId> plain_file_at(const std::string& path) {
  auto id = platform::regular_file_id(path, platform::Links::kNone);
  if (!id) return std::nullopt;
  return *id;
}

// Identities are checked first and the bytes read last. With source inode 40 on one device, home
// 40 and away 52 go on to the comparison, while 51 and 52 are refused without reading. Two names
// of one file are refused too, since neither is a copy.
bool copy_left_by_move(const std::string& home, const std::string& away, const FileId& source) {
  const std::optional<FileId> h = plain_file_at(home);
  const std::optional<FileId> a = plain_file_at(away);
  if (!h || !a || *h == *a) return false;
  if (*h != source && *a != source) return false;
  return platform::same_contents(home, away);
}

Status settle_begun_moves(index::Connection& conn, FileOps& files) {
  auto begun = begun_moves(conn);
  if (!begun) return begun.error();
  for (const BegunMove& m : *begun) {
    const std::optional<FileId> home = plain_file_at(m.original_path);
    const std::optional<FileId> away = plain_file_at(m.new_path);
    // plain_file_at is also empty for a link or a folder, so exists is asked before new_path
    // counts as free.
    const bool away_taken = away || files.exists(m.new_path);
    if (home && !away_taken) {
      if (Status s = run_with_id(conn, kDeleteFileRow, m.file_id); !s) return s;
      if (Status s = run_with_id(conn, kDeleteEmptyAction, m.action_id); !s) return s;
    } else if (home && away) {
      // Two files that are not such a pair are both left alone, and the note stays for a later
      // undo.
      if (!copy_left_by_move(m.original_path, m.new_path, m.source)) continue;
      // The copy stays, the file it was made from goes: the move (or the undo's move back)
      // is finished as it began.
      const std::string& from = *home == m.source ? m.original_path : m.new_path;
      if (Status s = files.remove(from, &m.source); !s) return s;
    } else if (!away) {
      continue;  // neither place holds a plain file: an undo says what is missing
    }
    // Also reached when only new_path holds a plain file, meaning the move was done and just its
    // note remained. The note goes last, so a failure above keeps it for the next run.
    if (Status s = journal_end(conn, m.file_id); !s) return s;
  }
  return Status();
}

}  // namespace quillo::cleanup
