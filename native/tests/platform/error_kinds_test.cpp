// Callers tell failures apart by their kind, never by their text: each place that makes an
// error from the system, SQLite or the lock gives it the kind a caller acts on, and the text
// people read stays as it was.
#include <errno.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "index/temp_dir.h"
#include "lib/index/store.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/file_steps.h"
#include "lib/platform/os_error.h"
#include "lib/platform/poison_mutex.h"

namespace quillo {
namespace {

using testing::TempDir;

TEST(ErrorKinds, SystemErrorsKeepTheirTextAndNumberAndNameTheirKind) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  // Several codes share a kind, such as ENOENT and ENOTDIR under kNotFound, so the original number
  // has to stay readable beside it. ECHILD covers a code that ends up as kOther.
  const Case cases[] = {
      {ENOENT, ErrorKind::kNotFound},
      {ENOTDIR, ErrorKind::kNotFound},
      {EEXIST, ErrorKind::kExists},
      {ENOTEMPTY, ErrorKind::kExists},
      {EACCES, ErrorKind::kDenied},
      {EPERM, ErrorKind::kDenied},
      {EBUSY, ErrorKind::kBusy},
      {EMFILE, ErrorKind::kBusy},
      {EIO, ErrorKind::kIo},
      {ENOSPC, ErrorKind::kIo},
      {EINVAL, ErrorKind::kInvalid},
      {ENAMETOOLONG, ErrorKind::kInvalid},
      {EXDEV, ErrorKind::kUnsupported},
      {EOPNOTSUPP, ErrorKind::kUnsupported},
      {ECHILD, ErrorKind::kOther},
  };
  for (const Case& c : cases) {
    const Error e = platform::os_error(c.code, "Could not read folder: ");
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.text, "Could not read folder: " + platform::os_error_text(c.code));
  }
}

TEST(ErrorKinds, AWiderContextKeepsTheKind) {
  // Each call puts its text in front of what is there, so the context added last is read first.
  // Kind and number must come through both layers unchanged.
  const Error e = with_context("outer: ", with_context("inner: ", platform::os_error(ENOSPC)));
  EXPECT_EQ(e.kind, ErrorKind::kIo);
  EXPECT_EQ(e.code, ENOSPC);
  EXPECT_EQ(e.text, "outer: inner: " + platform::os_error_text(ENOSPC));
}

TEST(ErrorKinds, FileStepsReportWhatTheyFound) {
  TempDir dir;
  const std::string missing = dir.file("missing.txt");
  const std::string source = dir.write("a.txt", "a");
  const std::string taken = dir.write("b.txt", "b");

  const auto meta = platform::read_file_meta(missing);
  ASSERT_FALSE(meta.ok());
  EXPECT_EQ(meta.error().kind, ErrorKind::kNotFound);
  EXPECT_EQ(meta.error().code, ENOENT);

  // Both files exist, so the rename must refuse and leave a.txt in place; the identity check
  // further down still needs it as its source.
  const auto onto_taken = platform::rename_no_replace(source, taken);
  ASSERT_FALSE(onto_taken.ok());
  EXPECT_EQ(onto_taken.error().kind, ErrorKind::kExists);

  // Another file than the one named by its identity: the step refuses, as "changed".
  const auto id = platform::regular_file_id(taken, platform::Links::kNone);
  ASSERT_TRUE(id.ok()) << id.error_text();
  // The identity belongs to b.txt while the source is a.txt. The target c.txt is unused, so the
  // mismatch is the one reason left for a refusal.
  const auto wrong_file = platform::rename_no_replace(source, dir.file("c.txt"), &*id);
  ASSERT_FALSE(wrong_file.ok());
  EXPECT_EQ(wrong_file.error().kind, ErrorKind::kChanged);
  // The text names the source, the file whose identity did not match, not the target.
  EXPECT_EQ(wrong_file.error().text, std::string(platform::kReplacedText) + source);
}

TEST(ErrorKinds, DatabaseFailuresCarrySqlitesCodeAndKind) {
  TempDir dir;
  const std::string path = dir.file("index.sqlite");
  auto writer = index::open_index_connection(path);
  ASSERT_TRUE(writer.ok()) << writer.error_text();
  // A second connection to the same database, needed later to compete with writer for the write
  // lock.
  auto other = index::open_index_connection(path);
  ASSERT_TRUE(other.ok()) << other.error_text();
  ASSERT_TRUE(writer->exec("CREATE TABLE t(k TEXT PRIMARY KEY)").ok());
  ASSERT_TRUE(writer->exec("INSERT INTO t VALUES ('a')").ok());

  const Status duplicate = writer->exec("INSERT INTO t VALUES ('a')");
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().kind, ErrorKind::kExists);
  // This is SQLite's extended code, 1555, not the plain SQLITE_CONSTRAINT, 19, so a repeated key
  // can be told from other broken constraints.
  EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);

  // A second writer that may not wait finds the database busy.
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE").ok());
  // A timeout of 0 turns off waiting, so the attempt below fails at once instead of retrying while
  // writer holds its transaction.
  sqlite3_busy_timeout(other->raw(), 0);
  const Status busy = other->exec("BEGIN IMMEDIATE");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().kind, ErrorKind::kBusy);
  // The low byte holds the primary code. An extended variant such as SQLITE_BUSY_SNAPSHOT, 517,
  // also becomes 5 under the mask.
  EXPECT_EQ(busy.error().code & 0xff, SQLITE_BUSY);
  // Ends the write transaction so that the lock plays no part in the failures checked next.
  ASSERT_TRUE(writer->exec("COMMIT").ok());

  const auto bad = other->prepare("SELECT k FROM nowhere");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ErrorKind::kOther);
  EXPECT_EQ(bad.error_text(), "no such table: nowhere");

  // SQLite can create a missing database file but not the folders above it. The caller sees kIo
  // here, not kNotFound.
  const auto unopenable = index::open_index_connection(dir.file("no/such/folder/index.sqlite"));
  ASSERT_FALSE(unopenable.ok());
  EXPECT_EQ(unopenable.error().kind, ErrorKind::kIo);
}

TEST(ErrorKinds, APoisonedLockSaysSo) {
  platform::PoisonMutex<int> value{1};
  try {
    auto guard = value.lock();
    ASSERT_TRUE(guard.ok());
    // Thrown while guard is alive, so unwinding destroys it during an exception, and that is what
    // poisons the lock. Releasing the guard first would leave the value usable.
    throw std::runtime_error("the task failed while it held the lock");
  } catch (const std::runtime_error&) {
  }
  // Comes back with an error instead of hanging, so the failed holder did release the mutex.
  const auto again = value.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ErrorKind::kPoisoned);
  EXPECT_EQ(again.error_text(), platform::kPoisonedLockText);
}

}  // namespace
}  // namespace quillo
