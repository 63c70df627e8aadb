// The history list and the undo, on real files and a real index database.
#include "lib/cleanup/history.h"

#include <gtest/gtest.h>

#include "cleanup/cleanup_fixture.h"
#include "commands/scratch.h"
#include "lib/cleanup/executor.h"

namespace quillo::cleanup {
namespace {

using quillo::testing::read_file;
using quillo::testing::ScratchDir;
using quillo::testing::write_file;
using testing::FaultyFileOps;
using testing::path_exists;
using testing::Sandbox;
using testing::TestDb;
using testing::with_paths;

// The manual clock stands at this time, so the tests can compare reverted_at with an exact value.
constexpr int64_t kT = 1'760'000'000;

// The fixture's ops are handed to the undo only, not to the clean-up in move_out. Its log and step
// numbers therefore begin with the first step of the first undo.
class HistoryTest : public ::testing::Test {
 protected:
  // This must stay the first member: root and db are built from it, and as members are destroyed
  // in reverse order, db is gone before the folder is.
  ScratchDir dir;
  std::string root = dir / "root";
  TestDb db{dir / "index.sqlite"};
  FaultyFileOps ops;
  platform::ManualClock clock{kT};

  HistoryTest() { db.add_root(root); }

  // Moves the named files (under root) into root/out and returns the entry.
  OrganizationAction move_out(const std::vector<std::string>& names,
                              const std::string& folder = "out") {
    // Each file is given its own name as its contents, so a later read_file tells which file ended
    // up at a path.
    CleanupSuggestion s;
    s.action = "move";
    s.title = "Tidy";
    s.suggested_folder = root + "/" + folder;
    for (const std::string& n : names) s.files.push_back(db.add_file(root + "/" + n, root, n));
    ExecuteEnv env;
    env.clock = &clock;
    auto done = execute_cleanup_suggestion(db.db, s, std::nullopt, env);
    // ASSERT cannot be used in a function that returns a value. A failed clean-up is therefore
    // recorded here and an empty entry returned, and the calling test runs on.
    EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error_text());
    return done.ok() ? *done : OrganizationAction{};
  }

  Result<std::vector<OrganizationAction>> revert(int64_t id) {
    return revert_organization_action(db.db, id, ops, clock);
  }

  std::vector<OrganizationAction> list() { return db.history(); }
};

TEST_F(HistoryTest, EmptyHistoryAndNullColumns) {
  EXPECT_TRUE(list().empty());
  // The columns remark and reverted_at are left out and so are NULL. They must come back as empty
  // optionals and be written as JSON null, not as an empty text or zero.
  db.exec(
      "INSERT INTO organization_actions (action_type, title, created_at) VALUES ('move','t',5)");
  const auto l = list();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_FALSE(l[0].remark.has_value());
  EXPECT_FALSE(l[0].reverted_at.has_value());
  std::string out;
  organization_actions_to_json(l, out);
  // Searching for one joined piece also pins the order of the three keys.
  EXPECT_NE(out.find("\"remark\":null,\"created_at\":5,\"reverted_at\":null"), std::string::npos)
      << out;
}

TEST_F(HistoryTest, ListsEveryEntryStillToUndoAndTheThirtyNewest) {
  // 45 entries, created at 100 to 144 (ids 1 to 45); the ten oldest and id 40 are undone.
  for (int i = 0; i < 45; ++i) {
    // The ids start at 1, so i below 10 gives ids 1 to 10, and i = 39 gives id 40, created at 139.
    const bool undone = i < 10 || i == 39;
    db.exec(
        "INSERT INTO organization_actions (action_type, title, created_at, reverted_at) "
        "VALUES ('stash','t'," +
        std::to_string(100 + i) + "," + (undone ? "200" : "NULL") + ")");
  }
  std::vector<int64_t> listed;
  for (const OrganizationAction& a : list()) listed.push_back(a.id);
  // The thirty newest (ids 45 to 16, the undone 40 among them), then the older ones that can
  // still be undone (15 to 11); the undone ones beyond the thirty newest are left out.
  std::vector<int64_t> expected;
  // That makes 35 entries: 30 for the newest and 5 older ones.
  for (int64_t id = 45; id >= 11; --id) expected.push_back(id);
  EXPECT_EQ(listed, expected);

  // The entry has no files, so undoing it only sets its time. It then loses its place in the list,
  // which shrinks from 35 to 34 and ends with id 12.
  auto after = revert(11);  // the oldest listed
  ASSERT_TRUE(after.ok()) << after.error_text();
  ASSERT_EQ(after->size(), 34u);  // now undone and beyond the thirty newest
  EXPECT_EQ(after->back().id, 12);
  // The list no longer shows entry 11, so the table is read directly: the row must still be there
  // with its undo time. The lock is taken only now, because the undo needs it too.
  auto conn = db.db.lock();
  auto stmt = (*conn)->prepare("SELECT reverted_at FROM organization_actions WHERE id = 11");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_int64(0), kT);
}

// With equal times the id decides, highest first; without that second key the order of such
// entries would be left to the database.
TEST_F(HistoryTest, EntriesOfOneSecondListNewestFirst) {
  for (int i = 0; i < 3; ++i) {
    db.exec(
        "INSERT INTO organization_actions (action_type, title, created_at) VALUES ('move','t',7)");
  }
  std::vector<int64_t> listed;
  for (const OrganizationAction& a : list()) listed.push_back(a.id);
  EXPECT_EQ(listed, (std::vector<int64_t>{3, 2, 1}));
}

TEST_F(HistoryTest, RevertRestoresInReverseOrderAndMarksTheEntry) {
  const OrganizationAction done = move_out({"a.txt", "b.txt", "c.txt"});
  ASSERT_EQ(done.files.size(), 3u);
  auto after = revert(done.id);
  ASSERT_TRUE(after.ok()) << after.error_text();
  // The log holds other steps as well, such as the making of folders. A match of rfind at position
  // 0 means that the line starts with "rename ".
  std::vector<std::string> renames;
  for (const std::string& line : ops.log) {
    if (line.rfind("rename ", 0) == 0) renames.push_back(line);
  }
  EXPECT_EQ(renames,
            (std::vector<std::string>{"rename " + root + "/out/c.txt -> " + root + "/c.txt",
                                      "rename " + root + "/out/b.txt -> " + root + "/b.txt",
                                      "rename " + root + "/out/a.txt -> " + root + "/a.txt"}));
  // The index has to follow the disk: each row is back under the original path and none is left
  // under the moved one.
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_EQ(read_file(root + "/" + n), n);
    EXPECT_TRUE(db.has_row(root + "/" + n));
    EXPECT_FALSE(db.has_row(root + "/out/" + std::string(n)));
  }
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].reverted_at, kT);
  // The undo sets the time but leaves the recorded list of files as it was.
  EXPECT_EQ((*after)[0].files, done.files);
  EXPECT_TRUE(path_exists(root + "/out"));  // folders made by the clean-up stay

  // The time set by the first undo is what refuses a second one; the files are not looked at again
  // as missing from root/out.
  auto again = revert(done.id);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error_text(), "This action has already been reverted.");
}

// An unknown id is not an error: the call returns the list, and the other entry stays open. An
// entry without files has nothing left to bring home, so its undo succeeds and marks it.
TEST_F(HistoryTest, EntriesWithoutFilesAndUnknownIds) {
  db.exec(
      "INSERT INTO organization_actions (action_type, title, created_at) VALUES ('move','t',5)");
  auto unknown = revert(999);
  ASSERT_TRUE(unknown.ok());
  ASSERT_EQ(unknown->size(), 1u);
  EXPECT_FALSE((*unknown)[0].reverted_at.has_value());

  auto empty = revert(1);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)[0].reverted_at, kT);
}

// Each file of an entry is restored, found already home, missing or blocked by another file
// at its original path. The others go on; the entry is done only when every file is home, and
// undoing it again once the way is clear finishes it.
TEST_F(HistoryTest, UndoRestoresWhatItCanAndNamesTheRest) {
  // What is done to a file between the clean-up and the undo. kHome moves it back by hand, kTaken
  // puts a file with other contents at the original path, and kLeftTwice puts an identical copy
  // there while the moved file stays.
  enum class State { kMoved, kHome, kMissing, kTaken, kLeftTwice };
  struct Case {
    std::string name;
    std::vector<State> files;  // a, b, c (moved in this order, undone c, b, a)
    std::string error;         // lines naming FILE(n) and MOVED(n)
  } cases[] = {
      {"all restored", {State::kMoved, State::kMoved, State::kMoved}, ""},
      {"some already home", {State::kHome, State::kMoved, State::kHome}, ""},
      // Only the other half of this program's own interrupted copy may go (see the fault
      // injection tests); an identical copy somebody put back leaves the moved one untouched.
      {"an identical copy put back at the old name",
       {State::kMoved, State::kLeftTwice, State::kMoved},
       "Cannot revert because the original path already exists: FILE(b)"},
      {"one missing",
       {State::kMoved, State::kMissing, State::kMoved},
       "Cannot revert because this file is missing: MOVED(b)"},
      {"one taken",
       {State::kTaken, State::kMoved, State::kMoved},
       "Cannot revert because the original path already exists: FILE(a)"},
      {"missing and taken, named in undo order",
       {State::kMissing, State::kHome, State::kTaken},
       "Cannot revert because the original path already exists: FILE(c)\n"
       "Cannot revert because this file is missing: MOVED(a)"},
  };
  const std::vector<std::string> names = {"a", "b", "c"};
  for (const Case& c : cases) {
    // Each case has its own folder and database, so entries and files of one case cannot show up
    // in the next. The ops and clock of the fixture are shared, with no fault set.
    Sandbox box;
    TestDb& local = box.db;
    const std::string& r = box.root;
    CleanupSuggestion s;
    s.action = "move";
    s.title = "t";
    s.suggested_folder = r + "/out";
    for (const std::string& n : names) s.files.push_back(local.add_file(r + "/" + n, r, n));
    ExecuteEnv env;
    auto done = execute_cleanup_suggestion(local.db, s, std::nullopt, env);
    ASSERT_TRUE(done.ok()) << done.error_text();
    // These changes go straight to the disk and leave the index alone, which still has the files
    // under root/out, as it would after a user's own moves.
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string original = r + "/" + names[i], moved = r + "/out/" + names[i];
      switch (c.files[i]) {
        case State::kMoved:
          break;
        case State::kHome:
          std::filesystem::rename(moved, original);
          break;
        case State::kMissing:
          std::filesystem::remove(moved);
          break;
        case State::kTaken:
          write_file(original, "new one");
          break;
        case State::kLeftTwice:
          std::filesystem::copy_file(moved, original);
          break;
      }
    }
    // Fills in the real paths, one name after another; an empty text stays empty and stands for
    // success.
    auto expand = [&](std::string t) {
      for (const std::string& n : names) {
        t = with_paths(std::move(t),
                       {{"FILE(" + n + ")", r + "/" + n}, {"MOVED(" + n + ")", r + "/out/" + n}});
      }
      return t;
    };
    // For the row kMissing, kHome, kTaken the undo starts with c and reports its original path as
    // taken, passes over b without a word, and then reports a as missing. Hence c is named before
    // a.
    auto after = revert_organization_action(local.db, done->id, ops, clock);
    EXPECT_EQ(after.ok() ? "" : after.error_text(), expand(c.error)) << c.name;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string original = r + "/" + names[i], moved = r + "/out/" + names[i];
      switch (c.files[i]) {
        case State::kLeftTwice:
          EXPECT_EQ(read_file(original), names[i]) << c.name;
          EXPECT_EQ(read_file(moved), names[i]) << c.name;
          break;
        case State::kMoved:
        // A file found at home was not moved by the undo, yet its index row must have been brought
        // back to the original path too.
        case State::kHome:
          EXPECT_EQ(read_file(original), names[i]) << c.name << " " << names[i];
          EXPECT_FALSE(path_exists(moved)) << c.name << " " << names[i];
          EXPECT_TRUE(local.has_row(original)) << c.name << " " << names[i];
          EXPECT_FALSE(local.has_row(moved)) << c.name << " " << names[i];
          break;
        case State::kMissing:
          EXPECT_FALSE(path_exists(original)) << c.name;
          break;
        // Neither file may be touched: the newcomer keeps its contents and the moved file stays
        // where it was.
        case State::kTaken:
          EXPECT_EQ(read_file(original), "new one") << c.name;
          EXPECT_EQ(read_file(moved), names[i]) << c.name;
          break;
      }
    }
    auto conn = local.db.lock();
    auto l = query_organization_actions(**conn);
    ASSERT_TRUE(l.ok());
    // One file that is not home is enough to keep the entry open, so that it can be undone again.
    EXPECT_EQ((*l)[0].reverted_at.has_value(), c.error.empty()) << c.name;
  }
}

TEST_F(HistoryTest, AnUndoThatStoppedIsFinishedByTheNextOne) {
  const OrganizationAction done = move_out({"a.txt", "b.txt", "c.txt"});
  // c goes back; b's original path is taken, so b stays; a goes back.
  write_file(root + "/b.txt", "in the way");
  auto first = revert(done.id);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error_text(),
            "Cannot revert because the original path already exists: " + root + "/b.txt");
  EXPECT_EQ(read_file(root + "/c.txt"), "c.txt");
  EXPECT_EQ(read_file(root + "/a.txt"), "a.txt");
  // The entry must stay open here although two of its three files are back; otherwise the second
  // undo would be refused as already reverted.
  EXPECT_FALSE(list()[0].reverted_at.has_value());

  // The user clears the way; the files already back are passed over.
  std::filesystem::remove(root + "/b.txt");
  auto second = revert(done.id);
  ASSERT_TRUE(second.ok()) << second.error_text();
  EXPECT_EQ((*second)[0].reverted_at, kT);
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_EQ(read_file(root + "/" + n), n);
    EXPECT_TRUE(db.has_row(root + "/" + n)) << n;
  }
}

TEST_F(HistoryTest, AFailedMoveBackStopsAndTheNextUndoFinishes) {
  const OrganizationAction done = move_out({"a.txt", "b.txt", "c.txt"});
  // c goes back; b's move back (step 3: their folder is made once, before c) finds another
  // volume and its copy fails.
  ops.faults = {{"write", {1, EIO}}};
  // Step 1 makes the folder, step 2 renames c and step 3 renames b. Only that third step reports
  // another volume, so b alone is copied and meets the write fault.
  ops.step_fault = FaultyFileOps::StepFault{3, FaultyFileOps::Kind::kOtherVolume};
  auto first = revert(done.id);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error_text(), "Input/output error (os error 5)");
  EXPECT_EQ(read_file(root + "/c.txt"), "c.txt");
  EXPECT_TRUE(db.has_row(root + "/c.txt"));
  EXPECT_EQ(read_file(root + "/out/b.txt"), "b.txt");
  EXPECT_FALSE(path_exists(root + "/b.txt"));
  // Unlike a missing or blocked file, a failed move ends the undo at once: a comes after b in undo
  // order and has not been tried.
  EXPECT_TRUE(path_exists(root + "/out/a.txt"));
  EXPECT_FALSE(list()[0].reverted_at.has_value());

  ops.faults.clear();
  ops.step_fault.reset();
  // This run passes over c, which is home already, and moves b and a.
  auto second = revert(done.id);
  ASSERT_TRUE(second.ok()) << second.error_text();
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(read_file(root + "/" + n), n);
}

// As plain text "Doc" is a prefix of "Documents/sub/a.txt", and it is the root added first, so a
// prefix test could choose it. The folder "Gone" is not among the scan roots, and the row restored
// there gets an empty source_root.
TEST_F(HistoryTest, RestoredFilesFindTheirRootByWholeComponents) {
  db.exec("INSERT INTO scan_roots (path, added_at) VALUES ('" + dir / "Doc" + "', 1)");
  db.exec("INSERT INTO scan_roots (path, added_at) VALUES ('" + dir / "Documents" + "', 2)");
  CleanupSuggestion s;
  s.action = "stash";
  s.title = "t";
  s.files = {db.add_file(dir / "Documents/sub/a.txt", dir / "Documents"),
             db.add_file(dir / "Gone/b.txt", dir / "Gone")};
  ExecuteEnv env;
  // Keeps the stash inside the scratch folder. Only the clean-up is given this; the undo works
  // from the paths in the entry.
  env.data_folder = [this]() -> Result<std::string> { return dir / "data"; };
  auto done = execute_cleanup_suggestion(db.db, s, std::nullopt, env);
  ASSERT_TRUE(done.ok()) << done.error_text();
  // The former folders are gone meanwhile; the restore makes them again.
  std::filesystem::remove_all(dir / "Documents/sub");
  std::filesystem::remove_all(dir / "Gone");

  auto after = revert(done->id);
  ASSERT_TRUE(after.ok()) << after.error_text();
  auto a = db.row(dir / "Documents/sub/a.txt");
  auto b = db.row(dir / "Gone/b.txt");
  // Both rows must exist before they are dereferenced below.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->source_root, dir / "Documents");
  EXPECT_EQ(b->source_root, "");
  EXPECT_TRUE(path_exists(dir / "Gone/b.txt"));
}

TEST_F(HistoryTest, APoisonedLockTouchesNothing) {
  const OrganizationAction done = move_out({"a.txt"});
  try {
    // The exception unwinds while the guard is held, and that is what marks the lock as poisoned
    // for later users.
    auto guard = db.db.lock();
    throw std::runtime_error("fail inside");
  } catch (const std::runtime_error&) {
  }
  auto after = revert(done.id);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error_text(), "poisoned lock: another task failed inside");
  // Without the lock the index could not be updated, so the file must not have been moved either;
  // otherwise disk and index would disagree.
  EXPECT_TRUE(path_exists(root + "/out/a.txt"));
}

}  // namespace
}  // namespace quillo::cleanup
