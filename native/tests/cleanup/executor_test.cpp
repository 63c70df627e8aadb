// Executing suggestions on real files under a scratch folder, with a real index database.
#include "lib/cleanup/executor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "cleanup/cleanup_fixture.h"
#include "commands/scratch.h"
#include "lib/cleanup/history.h"
#include "lib/cleanup/rules.h"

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

constexpr int64_t kT = 1'750'000'000;

// Answers the start time at the first reading and one second more at each later one. The counter
// is mutable because now_unix() is const. A name that still carries the start time was thus built
// from the first reading.
class TickingClock final : public platform::Clock {
 public:
  explicit TickingClock(int64_t start) : next_(start) {}
  int64_t now_unix() const override { return next_++; }

 private:
  mutable int64_t next_;
};

// Case and surrounding blanks do not matter, and the no-break space counts as a blank. Archive and
// delete both become a stash, so neither word erases a file, while an unknown or empty word falls
// back to move.
TEST(NormalizeAction, MapsWordsToThreeActions) {
  struct Case {
    std::string in, out;
  } cases[] = {{"Archive", "stash"},      {" DELETE ", "stash"}, {"stash", "stash"},
               {"Rename", "rename"},      {"copy", "move"},      {"", "move"},
               {"\u00a0Stash\n", "stash"}};
  for (const Case& c : cases) EXPECT_EQ(normalize_action(c.in), c.out) << c.in;
}

// Members are built in the order declared: dir has to come first, since root and db take their
// paths from it. The env holds pointers to ops and clock, so a copy of env made by a test still
// shares both unless the test replaces them.
class ExecutorTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string root = dir / "root";
  TestDb db{dir / "index.sqlite"};
  FaultyFileOps ops;
  platform::ManualClock clock{kT};
  ExecuteEnv env;

  void SetUp() override {
    db.add_root(root);
    // The folder is looked up when the lambda is called, not here, so a test can count the
    // lookups, make them fail, or check that the data folder was never made.
    env.data_folder = [this]() -> Result<std::string> { return dir / "data"; };
    env.files = &ops;
    env.clock = &clock;
  }

  CleanupSuggestion suggestion(std::string action, std::vector<index::FileRecord> files) {
    CleanupSuggestion s;
    s.id = "s";
    s.kind = "k";
    s.action = std::move(action);
    s.title = "Review older files";
    s.reason = "r";
    s.files = std::move(files);
    return s;
  }

  Result<OrganizationAction> run(const CleanupSuggestion& s,
                                 std::optional<std::string> remark = "why") {
    return execute_cleanup_suggestion(db.db, s, remark, env);
  }

  std::vector<OrganizationAction> history() { return db.history(); }
};

TEST_F(ExecutorTest, MoveIntoAnAbsoluteFolderRecordsAndReindexes) {
  auto a = db.add_file(root + "/a.txt", root, "alpha");
  auto s = suggestion("move", {a});
  // The blanks around the folder must be trimmed before it is used: the expected target is
  // root/sorted/a.txt, with no spaces in its path.
  s.suggested_folder = "  " + root + "/sorted  ";
  auto done = run(s);
  ASSERT_TRUE(done.ok()) << done.error_text();
  EXPECT_EQ(done->action_type, "move");
  EXPECT_EQ(done->created_at, kT);
  EXPECT_EQ(done->remark, "why");
  EXPECT_FALSE(done->reverted_at.has_value());
  ASSERT_EQ(done->files, (std::vector<OrganizationActionFile>{{a.path, root + "/sorted/a.txt"}}));
  EXPECT_EQ(read_file(root + "/sorted/a.txt"), "alpha");
  EXPECT_FALSE(path_exists(a.path));
  EXPECT_FALSE(db.has_row(a.path));
  auto moved = db.row(root + "/sorted/a.txt");
  ASSERT_TRUE(moved.has_value());
  // The new row keeps the scan root of the old one, not the folder the file was moved into.
  EXPECT_EQ(moved->source_root, root);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0], *done);
}

TEST_F(ExecutorTest, RelativeFolderIsTakenFromEachFilesOwnFolder) {
  auto a = db.add_file(root + "/one/a.txt", root);
  auto b = db.add_file(root + "/two/b.txt", root);
  auto s = suggestion("move", {a, b});
  // A folder that does not start with a slash is joined to the parent of each file, so one
  // suggestion fills two folders here: one/Old and two/Old.
  s.suggested_folder = "Old";
  auto done = run(s);
  ASSERT_TRUE(done.ok()) << done.error_text();
  EXPECT_TRUE(path_exists(root + "/one/Old/a.txt"));
  EXPECT_TRUE(path_exists(root + "/two/Old/b.txt"));
}

TEST_F(ExecutorTest, TakenTargetsGetNumberedNamesAndNothingIsReplaced) {
  struct Case {
    std::string name, action;
    std::optional<std::string> folder, new_name;
    std::vector<std::string> sources;  // under root
    std::vector<std::string> targets;  // expected new paths, under root
  } cases[] = {
      {"rename to the current name",
       "rename",
       std::nullopt,
       "report.docx",
       {"report.docx"},
       {"report (1).docx"}},
      {"two files of one name into one folder",
       "move",
       "ROOT/out",
       std::nullopt,
       {"x/report.docx", "y/report.docx"},
       {"out/report.docx", "out/report (1).docx"}},
      {"rename replaces the whole name",
       "rename",
       std::nullopt,
       " <Final>.txt ",
       {"draft.docx"},
       {"-Final-.txt"}},
  };
  for (const Case& c : cases) {
    Sandbox box;
    TestDb& local = box.db;
    const std::string& r = box.root;
    std::vector<index::FileRecord> files;
    // Each file contains its own relative source path, so the reads below prove which source
    // reached which target, and not just that the targets exist.
    for (const std::string& src : c.sources) files.push_back(local.add_file(r + "/" + src, r, src));
    auto s = suggestion(c.action, files);
    if (c.folder) {
      s.suggested_folder = *c.folder;
      // Swaps the four letters of the leading ROOT for the real root of this sandbox.
      s.suggested_folder->replace(0, 4, r);
    }
    s.suggested_name = c.new_name;
    auto done = execute_cleanup_suggestion(local.db, s, std::nullopt, env);
    ASSERT_TRUE(done.ok()) << c.name << ": " << done.error_text();
    ASSERT_EQ(done->files.size(), c.targets.size()) << c.name;
    for (size_t i = 0; i < c.targets.size(); ++i) {
      EXPECT_EQ(done->files[i].new_path, r + "/" + c.targets[i]) << c.name;
      EXPECT_EQ(read_file(r + "/" + c.targets[i]), c.sources[i]) << c.name;
    }
  }
}

// One action fills one stash subfolder, however slowly its files go and however long its title.
TEST_F(ExecutorTest, StashGoesIntoOneTimedSubfolderOfTheDataFolder) {
  std::string kept_name;  // 76 three-byte characters: 228 bytes
  for (int i = 0; i < 76; ++i) kept_name += "\u6587";
  // The fixed part "Stashed 2 copies of " takes 20 bytes and 26 characters take 78, which makes
  // 98. One more character would make 101. The cut has to fall between characters, as a name cut
  // inside one would not be valid UTF-8.
  std::string cut;  // what is left of the title within the stash folder's budget
  for (int i = 0; i < 26; ++i) cut += "\u6587";
  struct Case {
    std::string title, folder;
  } cases[] = {
      {"Why: old?", "Why- old-"},
      {"Stashed 2 copies of " + kept_name, "Stashed 2 copies of " + cut},
  };
  for (const Case& c : cases) {
    ScratchDir here;
    TestDb local(here / "i.sqlite");
    const std::string r = here / "root";
    auto a = local.add_file(r + "/a.txt", r);
    auto b = local.add_file(r + "/b.txt", r);
    auto s = suggestion("Archive", {a, b});
    s.title = c.title;
    // A stash takes its target from the data folder alone. This folder is given to show that it is
    // neither used nor created.
    s.suggested_folder = r + "/ignored";
    int lookups = 0;
    ExecuteEnv e = env;
    e.data_folder = [&]() -> Result<std::string> {
      ++lookups;
      return here / "data";
    };
    // Every reading of the clock is a second later, as on a slow disk.
    TickingClock ticking{kT};
    e.clock = &ticking;
    auto done = execute_cleanup_suggestion(local.db, s, "why", e);
    ASSERT_TRUE(done.ok()) << c.title << ": " << done.error_text();
    EXPECT_EQ(done->action_type, "stash");
    // The folder name is the time, a dash and the cleaned title. Both files must land under kT
    // although the clock moves on with each reading, so the name has to be settled once for the
    // whole action. Naming it per file could split the two files over two folders.
    const std::string stash = here / "data/Quillo Stash/" + std::to_string(kT) + "-" + c.folder;
    EXPECT_EQ(done->files[0].new_path, stash + "/a.txt");
    EXPECT_EQ(done->files[1].new_path, stash + "/b.txt");
    EXPECT_LE(c.folder.size(), kStashTitleBytes);
    EXPECT_EQ(lookups, 1);
    EXPECT_FALSE(path_exists(r + "/ignored"));
    // Outside the root: the old rows go and the stashed copies are not indexed.
    EXPECT_EQ(local.count("files"), 0);
  }
}

TEST_F(ExecutorTest, EveryNumberedNameTakenFailsWithoutReplacingAnything) {
  auto a = db.add_file(root + "/n.txt", root, "mine");
  write_file(root + "/out/n.txt", "theirs");
  // Together with the plain n.txt this takes 10'000 names, up to "n (9999).txt". The search for a
  // free name ends there with an error; it neither goes on to 10000 nor replaces a file.
  for (int i = 1; i <= 9999; ++i) write_file(root + "/out/n (" + std::to_string(i) + ").txt", "");
  auto s = suggestion("move", {a});
  s.suggested_folder = root + "/out";
  auto done = run(s);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error_text(), "Could not find a free name for " + root + "/out/n.txt");
  EXPECT_EQ(read_file(a.path), "mine");
  EXPECT_EQ(read_file(root + "/out/n.txt"), "theirs");
}

TEST_F(ExecutorTest, VanishedAndRepeatedFilesAreSkipped) {
  auto a = db.add_file(root + "/a.txt", root);
  auto gone = db.add_file(root + "/gone.txt", root);
  std::filesystem::remove(gone.path);
  // The missing file comes first to show that it does not stop the ones after it. The second
  // mention of a.txt must not yield a second move or a second row in the history.
  auto s = suggestion("move", {gone, a, a});
  s.suggested_folder = root + "/out";
  auto done = run(s);
  ASSERT_TRUE(done.ok()) << done.error_text();
  EXPECT_EQ(done->files, (std::vector<OrganizationActionFile>{{a.path, root + "/out/a.txt"}}));
  EXPECT_EQ(history()[0].files, done->files);
}

// The ghost is neither on the disk nor in the index, yet the answer is that nothing was moved, not
// that the file is unindexed. A path with nothing behind it is skipped, and once all files are
// skipped the history entry is taken back.
TEST_F(ExecutorTest, EveryFileGoneRemovesTheEntryAgain) {
  index::FileRecord ghost;
  ghost.path = root + "/never.txt";
  ghost.source_root = root;
  auto s = suggestion("move", {ghost});
  s.suggested_folder = root + "/out";
  auto done = run(s);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error_text(), "No files were moved. They may have already been moved or removed.");
  EXPECT_EQ(db.count("organization_actions"), 0);
}

// A refused suggestion writes nothing: no history entry, no folder, no file touched. Names and
// folders come from the page or the AI service, files from the page: none of them may reach past
// the folders Quillo indexes, or move what the index does not hold as a regular file.
TEST_F(ExecutorTest, RefusedSuggestionsLeaveNothing) {
  // The cases cover three kinds of refusal: a missing or unusable target, a target outside the
  // scan roots, and a source that is not an indexed regular file. The 256-letter name is one byte
  // over the usual Linux limit of 255. The path ROOT/.. does exist, so it is refused as unindexed
  // and not skipped as a vanished file.
  struct Case {
    std::string name, action;
    std::optional<std::string> folder, new_name;
    std::string file;  // under ROOT unless it starts with OUT (the scratch folder); "" = none
    std::string error;
  } cases[] = {
      {"no files", "move", "/x", std::nullopt, "", "This suggestion does not include any files."},
      {"move without folder", "move", std::nullopt, std::nullopt, "a.txt",
       "This move suggestion does not include a target folder."},
      {"move with blank folder", "move", " \t ", std::nullopt, "a.txt",
       "This move suggestion does not include a target folder."},
      {"rename without name", "rename", std::nullopt, std::nullopt, "a.txt",
       "This rename suggestion does not include a new name."},
      {"rename to blanks", "rename", std::nullopt, "   ", "a.txt",
       "This rename suggestion does not include a new name."},
      {"a name too long", "rename", std::nullopt, std::string(256, 'n'), "a.txt",
       "File name too long (os error 36)"},
      {"name \".\"", "rename", std::nullopt, ".", "a.txt",
       "This rename suggestion's new name cannot be used as a file name."},
      {"name \"..\"", "rename", std::nullopt, " .. ", "a.txt",
       "This rename suggestion's new name cannot be used as a file name."},
      {"name with a line break", "rename", std::nullopt, "a\nb", "a.txt",
       "This rename suggestion's new name cannot be used as a file name."},
      {"name with a C1 control", "rename", std::nullopt, "a\u0085b", "a.txt",
       "This rename suggestion's new name cannot be used as a file name."},
      {"a folder under a file", "move", "ROOT/a.txt/sub", std::nullopt, "a.txt",
       "Not a directory (os error 20)"},
      {"folder going up", "move", "ROOT/../autostart", std::nullopt, "a.txt",
       "This move suggestion's target folder cannot contain \"..\"."},
      {"relative folder going up", "move", "../../autostart", std::nullopt, "a.txt",
       "This move suggestion's target folder cannot contain \"..\"."},
      {"folder outside every root", "move", "OUT/autostart", std::nullopt, "a.txt",
       "This move suggestion's target folder is outside the folders Quillo indexes: "
       "OUT/autostart"},
      {"a link inside the root leading out", "move", "ROOT/link-out/deeper", std::nullopt, "a.txt",
       "This move suggestion's target folder is outside the folders Quillo indexes: "
       "ROOT/link-out/deeper"},
      {"a file outside every root", "move", "ROOT/out", std::nullopt, "OUT/key",
       "This file is not in the index: OUT/key"},
      {"a path without file name", "move", "ROOT/out", std::nullopt, "..",
       "This file is not in the index: ROOT/.."},
      {"a folder", "move", "ROOT/out", std::nullopt, "folder",
       "Only regular files can be cleaned up, not folders or links: ROOT/folder"},
      {"a link", "stash", std::nullopt, std::nullopt, "link",
       "Only regular files can be cleaned up, not folders or links: ROOT/link"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    TestDb& local = box.db;
    const ScratchDir& here = box.dir;
    const std::string& r = box.root;
    // Used for the expected messages too, because they quote paths that are known only once the
    // sandbox exists.
    auto expand = [&](std::string t) {
      return with_paths(std::move(t), {{"ROOT", r}, {"OUT", here.path()}});
    };
    const auto a = local.add_file(r + "/a.txt", r, "a");
    write_file(here / "key", "secret");
    std::filesystem::create_directories(here / "autostart");
    // By its text a path through this link lies under the root, but it leads to the autostart
    // folder outside. The case ROOT/link-out/deeper passes only if the link is followed before the
    // target is compared with the roots, even though "deeper" does not exist yet.
    std::filesystem::create_symlink(here / "autostart", r + "/link-out");
    // A folder and a link that the index holds as rows, as a stale index or a crafted page may.
    std::filesystem::create_directories(r + "/folder");
    std::filesystem::create_symlink(here / "key", r + "/link");
    // The rows are inserted by hand because add_file() writes a regular file first. With them in
    // the index, the cases for the folder and the link get past the index lookup and must be
    // refused for their type on the disk.
    local.exec(
        "INSERT INTO files (path, name, extension, size_bytes, indexed_at, source_root, "
        "search_tokens) VALUES ('" +
        r + "/folder', 'folder', '', 0, 1, '" + r + "', ''), ('" + r +
        "/link', 'link', '', 0, 1, '" + r + "', '')");
    std::vector<index::FileRecord> files;
    if (!c.file.empty()) {
      // Starts from a genuine record and replaces the path, so the rest of the record looks
      // plausible and the refusal has to rest on what the index and the disk say about that path.
      files.push_back(a);
      files[0].path = c.file.rfind("OUT", 0) == 0 ? expand(c.file) : r + "/" + c.file;
      files[0].source_root = "";  // the page's word on the root counts for nothing
    }
    auto s = suggestion(c.action, files);
    if (c.folder) s.suggested_folder = expand(*c.folder);
    s.suggested_name = c.new_name;
    auto done = execute_cleanup_suggestion(local.db, s, std::nullopt, env);
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error_text(), expand(c.error)) << c.name;
    EXPECT_EQ(local.count("organization_actions"), 0) << c.name;
    EXPECT_EQ(local.count("organization_action_files"), 0) << c.name;
    EXPECT_EQ(read_file(r + "/a.txt"), "a") << c.name;
    EXPECT_EQ(read_file(here / "key"), "secret") << c.name;
    // An empty autostart folder shows that nothing was written through the link either, not even a
    // subfolder made before the refusal.
    EXPECT_TRUE(std::filesystem::is_empty(here / "autostart")) << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(r + "/link")) << c.name;
    EXPECT_FALSE(path_exists(here / "data")) << c.name;
    // The entries of the root are counted as well, so a target folder created before the refusal
    // would show up even if no file had moved into it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(r),
                            std::filesystem::directory_iterator()),
              4)
        << c.name << ": a.txt, folder, link and link-out, nothing made";
  }
}

// The page's file record may name any root; the index's own stands.
TEST_F(ExecutorTest, EachFilesRootComesFromTheIndex) {
  auto a = db.add_file(root + "/a.txt", root);
  // The stash lies outside the root. If this empty root were believed, the stashed copy would be
  // indexed and the count below would be 1; with the root from the index the old row goes and none
  // replaces it.
  a.source_root = "";  // would count every target as inside
  auto s = suggestion("stash", {a});
  auto done = run(s);
  ASSERT_TRUE(done.ok()) << done.error_text();
  EXPECT_EQ(db.count("files"), 0) << "a stashed file outside its root is not indexed";
}

TEST_F(ExecutorTest, DataFolderLookupFailureIsReported) {
  auto a = db.add_file(root + "/a.txt", root);
  // The stash folder has to be known before a file is moved, so a failed lookup leaves the source
  // where it was. The cause is kept at the end of the message.
  env.data_folder = []() -> Result<std::string> { return make_error("no home"); };
  auto done = run(suggestion("stash", {a}));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error_text(), "Could not resolve Quillo data folder: no home");
  EXPECT_TRUE(path_exists(a.path));
}

// Whether a moved file is indexed again depends on the root stored in its old row. With the root
// ".../root", the folder ".../root2" shares the letters but not the whole component, so it is
// outside. An empty stored root matches any target.
TEST_F(ExecutorTest, RootTestUsesWholeComponentsAndAnEmptyRootHoldsEverything) {
  struct Case {
    std::string name, root_text, folder;
    bool indexed;
  } cases[] = {
      {"within the root", "ROOT", "ROOT/deeper", true},
      {"root with trailing slash", "ROOT/", "ROOT/deeper", true},
      {"sibling with the root as prefix", "ROOT", "ROOT2", false},
      {"empty root", "", "ROOT2", true},
  };
  for (const Case& c : cases) {
    ScratchDir here;
    TestDb local(here / "i.sqlite");
    const std::string r = here / "root";
    auto expand = [&](std::string t) {
      if (t.rfind("ROOT", 0) == 0) t.replace(0, 4, r);
      return t;
    };
    const std::string root_text = expand(c.root_text);
    local.add_root(r);
    // Without this second root the move to ROOT2 would be refused as outside the indexed folders,
    // and the choice whether to index the file again would never be reached.
    local.add_root(r + "2");  // the sibling is a scan root of its own
    auto f = local.add_file(r + "/a.txt", root_text);
    auto s = suggestion("move", {f});
    s.suggested_folder = expand(c.folder);
    auto done = execute_cleanup_suggestion(local.db, s, std::nullopt, env);
    ASSERT_TRUE(done.ok()) << c.name << ": " << done.error_text();
    auto row = local.row(done->files[0].new_path);
    EXPECT_EQ(row.has_value(), c.indexed) << c.name;
    if (row) {
      // The root is stored again exactly as it was spelled, trailing slash included; the
      // comparison allows for the slash without rewriting the text.
      EXPECT_EQ(row->source_root, root_text) << c.name;
    }
    EXPECT_FALSE(local.has_row(r + "/a.txt")) << c.name;
  }
}

TEST_F(ExecutorTest, AFailedMoveMidwayKeepsWhatWasDone) {
  auto a = db.add_file(root + "/a.txt", root, "A");
  auto b = db.add_file(root + "/b.txt", root, "B");
  auto c = db.add_file(root + "/c.txt", root, "C");
  // The second file's rename (step 3: the shared folder is made once, before the first file)
  // finds another volume; its copy fails.
  ops.faults = {{"write", {1, ENOSPC}}};
  // Step 1 makes the folder, step 2 renames a.txt, and step 3, the rename of b.txt, reports
  // another volume. That leads to the copy, whose write is the first of its name and so hits the
  // other fault. Both faults match one count only and are spent by then, so the later revert runs
  // on the real file system.
  ops.step_fault = FaultyFileOps::StepFault{3, FaultyFileOps::Kind::kOtherVolume};
  auto s = suggestion("move", {a, b, c});
  s.suggested_folder = root + "/out";
  auto done = run(s);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error_text(), "No space left on device (os error 28)");
  EXPECT_TRUE(path_exists(root + "/out/a.txt"));
  EXPECT_FALSE(path_exists(root + "/out/b.txt"));
  EXPECT_EQ(read_file(b.path), "B");
  EXPECT_TRUE(path_exists(c.path));
  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  // The entry lists a.txt alone. The row for b.txt must not survive its failed move, and c.txt is
  // not attempted after the failure, so a revert has one file to bring back.
  EXPECT_EQ(entries[0].files, (std::vector<OrganizationActionFile>{{a.path, root + "/out/a.txt"}}));
  EXPECT_TRUE(db.has_row(root + "/out/a.txt"));
  EXPECT_TRUE(db.has_row(b.path));
  EXPECT_TRUE(db.has_row(c.path));

  // The entry that stopped midway still undoes what it did.
  auto reverted = revert_organization_action(db.db, entries[0].id, ops, clock);
  ASSERT_TRUE(reverted.ok()) << reverted.error_text();
  EXPECT_EQ(read_file(a.path), "A");
}

// Whatever stops the first file, no entry without files is left to crowd the history.
TEST_F(ExecutorTest, AFailureAtTheFirstFileLeavesNoEntry) {
  // The first two cases fail before a copy is needed; the other two set other_volume, so the
  // rename gives way to copy and delete. In the last case the copy is already in place when
  // removing the source fails. That fault hits only the first removal, so a later one can still
  // take the copy away and leave the source as the single file.
  struct Case {
    std::string name;
    std::map<std::string, FaultyFileOps::Fault> faults;
    bool other_volume;
    std::string error;
  } cases[] = {
      {"folder creation", {{"folders", {1, EACCES}}}, false, "Permission denied (os error 13)"},
      {"rename on a read-only file system",
       {{"rename", {1, EROFS}}},
       false,
       "Read-only file system (os error 30)"},
      {"copy across volumes",
       {{"write", {1, ENOSPC}}},
       true,
       "No space left on device (os error 28)"},
      {"delete after the copy",
       {{"remove", {1, EBUSY}}},
       true,
       "Device or resource busy (os error 16)"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    TestDb& local = box.db;
    const std::string& r = box.root;
    auto a = local.add_file(r + "/a.txt", r, "A");
    FaultyFileOps faulty;
    faulty.faults = c.faults;
    faulty.other_volume = c.other_volume;
    // A copy of the shared env with its own file layer, so the step counts start at zero for each
    // case and a fault at call 1 really meets the first call.
    ExecuteEnv e = env;
    e.files = &faulty;
    auto s = suggestion("move", {a});
    s.suggested_folder = r + "/out";
    auto done = execute_cleanup_suggestion(local.db, s, std::nullopt, e);
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error_text(), c.error) << c.name;
    EXPECT_EQ(local.count("organization_actions"), 0) << c.name;
    EXPECT_EQ(local.count("organization_action_files"), 0) << c.name;
    EXPECT_EQ(read_file(a.path), "A") << c.name;
    EXPECT_FALSE(path_exists(r + "/out/a.txt")) << c.name;
    EXPECT_TRUE(local.has_row(a.path)) << c.name;
  }
}

TEST_F(ExecutorTest, AMoveThatCannotBeRecordedIsNotMade) {
  auto a = db.add_file(root + "/a.txt", root, "A");
  // Only the table of the files is gone, so the entry itself can still be written and the failure
  // comes at the row for the file.
  db.exec("DROP TABLE organization_action_files");
  auto s = suggestion("move", {a});
  s.suggested_folder = root + "/out";
  auto done = run(s);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error_text(), "no such table: organization_action_files");
  // No rename was even tried: the row comes before the move. In the other order a file could be
  // moved with no record to undo it by. The entry written before the failure must be gone as well.
  EXPECT_EQ(ops.count("rename"), 0);
  EXPECT_EQ(read_file(a.path), "A");
  EXPECT_TRUE(db.has_row(a.path));
  EXPECT_EQ(db.count("organization_actions"), 0);
}

// The index cannot take the moved files' rows: the moves stand and are answered.
TEST_F(ExecutorTest, AFailedReindexAfterTheMoveStillAnswersWhatMoved) {
  auto a = db.add_file(root + "/a.txt", root, "A");
  auto b = db.add_file(root + "/b.txt", root, "B");
  // The trigger rejects rows for paths under an "out" folder, so the moves and the history rows
  // succeed and only the new index rows fail. Reporting an error then would hide moves that did
  // happen; the answer and the history name both files instead.
  db.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.path LIKE '%/out/%' "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  auto s = suggestion("move", {a, b});
  s.suggested_folder = root + "/out";
  auto done = run(s);
  ASSERT_TRUE(done.ok()) << done.error_text();
  EXPECT_EQ(done->files.size(), 2u);
  EXPECT_EQ(read_file(root + "/out/a.txt"), "A");
  EXPECT_EQ(read_file(root + "/out/b.txt"), "B");
  EXPECT_EQ(history()[0].files, done->files);
}

// The rule-based suggestions name the files' common parent as the folder to move into: files
// already there are left as they are, with no numbered copy of their name.
TEST_F(ExecutorTest, AMoveIntoTheFilesOwnFolderLeavesThemAsTheyAre) {
  auto a = db.add_file(root + "/report final.docx", root, "final");
  auto b = db.add_file(root + "/report (copy).docx", root, "copy");
  auto elsewhere = db.add_file(root + "/old/report v1.docx", root, "v1");
  // The same moment is passed to the rules as the present, so the files have an age of zero.
  for (auto* f : {&a, &b, &elsewhere}) f->modified_at = kT;

  index::FileRecord large_a = a, large_b = b;  // as large as the rule asks for; disk aside
  // Only the records change. Their paths still name the small files on the disk, so run() works on
  // real files in both cases.
  large_a.size_bytes = large_b.size_bytes = kLargeFileBytes;
  large_a.name = "one.docx";  // names of no shared revision key
  large_b.name = "two.docx";
  struct Case {
    std::string kind;
    std::vector<index::FileRecord> candidates;
  } cases[] = {{"Similar files", {a, b}}, {"Large files", {large_a, large_b}}};
  for (const Case& c : cases) {
    auto own = rule_based_suggestions(c.candidates, 8, kT);
    ASSERT_FALSE(own.empty()) << c.kind;
    ASSERT_EQ(own[0].kind, c.kind);
    ASSERT_EQ(own[0].suggested_folder, root) << c.kind;
    ASSERT_EQ(own[0].files.size(), 2u) << c.kind;
    // Both files are already in the suggested folder, so none is moved and the outcome is the same
    // as when all files are gone. The second case can reuse the files because the first left them
    // untouched.
    auto none = run(own[0]);
    ASSERT_FALSE(none.ok()) << c.kind;
    EXPECT_EQ(none.error_text(),
              "No files were moved. They may have already been moved or removed.");
    EXPECT_EQ(db.count("organization_actions"), 0) << c.kind;
    EXPECT_EQ(read_file(root + "/report final.docx"), "final") << c.kind;
    EXPECT_FALSE(path_exists(root + "/report final (1).docx")) << c.kind;
  }

  // Given the same folder in another spelling, the file already there stays and the others come.
  auto s = suggestion("move", {a, elsewhere});
  // The doubled slash makes the text differ from the parent path of the file, so comparing the raw
  // strings would miss the match and give "report final (1).docx". The recorded target has the
  // plain spelling again.
  s.suggested_folder = root + "//";
  auto done = run(s);
  ASSERT_TRUE(done.ok()) << done.error_text();
  EXPECT_EQ(done->files,
            (std::vector<OrganizationActionFile>{{elsewhere.path, root + "/report v1.docx"}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root),
                          std::filesystem::directory_iterator()),
            4);  // the two reports, the one moved in, and the emptied "old"
  EXPECT_EQ(read_file(root + "/report final.docx"), "final");
  EXPECT_EQ(read_file(root + "/report (copy).docx"), "copy");
}

// The row that says where a file goes is on the disk before the file goes, even where a power
// cut could undo a commit the connection would otherwise leave to the next checkpoint.
TEST_F(ExecutorTest, TheRowsOfAMoveAreFlushedBeforeItsFileMoves) {
  auto a = db.add_file(root + "/a.txt", root);
  auto b = db.add_file(root + "/b.txt", root);
  std::vector<std::string> events;  // statements run and file steps, in order
  sqlite3* raw = nullptr;
  {
    // The guard is limited to this block because run() takes the same lock and would wait forever
    // if it were still held. The raw handle stays usable afterwards, as the connection lives in
    // the fixture.
    auto guard = db.db.lock();
    raw = (*guard)->raw();
  }
  // For a statement event SQLite passes the SQL text as the last argument. The lambda captures
  // nothing, since it has to convert to a plain C function pointer; the list travels through the
  // context pointer instead.
  auto trace = [](unsigned, void* context, void*, void* sql) -> int {
    static_cast<std::vector<std::string>*>(context)->push_back(static_cast<const char*>(sql));
    return 0;
  };
  ASSERT_EQ(sqlite3_trace_v2(raw, SQLITE_TRACE_STMT, trace, &events), SQLITE_OK);
  // File steps go into the same list as the statements, so their positions show which came first.
  ops.on_step = [&](const std::string& step) { events.push_back("step " + step); };
  auto s = suggestion("move", {a, b});
  s.suggested_folder = root + "/out";
  ASSERT_TRUE(run(s).ok());
  // Tracing has to stop before the test returns: the connection belongs to the fixture and
  // outlives the local list that the callback writes to.
  sqlite3_trace_v2(raw, 0, nullptr, nullptr);

  // Every row is written under the full flush, which ends before the first rename.
  std::vector<std::string> seen;
  // Other statements are passed over, so the test fixes the order of these events and nothing
  // else. The value 1 is SQLite's number for NORMAL, which puts the connection back to its earlier
  // setting.
  for (const std::string& e : events) {
    if (e == "PRAGMA synchronous = FULL") seen.push_back("full");
    if (e == "PRAGMA synchronous = 1") seen.push_back("normal");
    if (e.rfind("INSERT INTO organization_action_files", 0) == 0) seen.push_back("row");
    if (e == "step rename") seen.push_back("rename");
  }
  // Both rows are written before either file moves, within one switch to the full flush. A row
  // written after "normal" or after the first "rename" would break the order, since a power cut
  // could then leave a moved file without its record.
  EXPECT_EQ(seen, (std::vector<std::string>{"full", "row", "row", "normal", "rename", "rename"}));
}

}  // namespace
}  // namespace quillo::cleanup
