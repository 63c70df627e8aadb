// Executing suggestions on real files under a scratch folder, with a real index database.
#include "lib/cleanup/executor.h"

#include <gtest/gtest.h>

#include "cleanup/cleanup_fixture.h"
#include "commands/scratch.h"
#include "lib/cleanup/history.h"

namespace quillo::cleanup {
namespace {

using quillo::testing::read_file;
using quillo::testing::ScratchDir;
using quillo::testing::write_file;
using testing::FaultyFileOps;
using testing::path_exists;
using testing::TestDb;

constexpr int64_t kT = 1'750'000'000;

TEST(NormalizeAction, MapsWordsToThreeActions) {
  struct Case {
    std::string in, out;
  } cases[] = {{"Archive", "stash"},      {" DELETE ", "stash"}, {"stash", "stash"},
               {"Rename", "rename"},      {"copy", "move"},      {"", "move"},
               {"\u00a0Stash\n", "stash"}};
  for (const Case& c : cases) EXPECT_EQ(normalize_action(c.in), c.out) << c.in;
}

class ExecutorTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string root = dir / "root";
  TestDb db{dir / "index.sqlite"};
  FaultyFileOps ops;
  platform::ManualClock clock{kT};
  ExecuteEnv env;

  void SetUp() override {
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
  EXPECT_EQ(moved->source_root, root);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0], *done);
}

TEST_F(ExecutorTest, RelativeFolderIsTakenFromEachFilesOwnFolder) {
  auto a = db.add_file(root + "/one/a.txt", root);
  auto b = db.add_file(root + "/two/b.txt", root);
  auto s = suggestion("move", {a, b});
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
      {"move into the files' own folder",
       "move",
       "ROOT",
       std::nullopt,
       {"report.docx"},
       {"report (1).docx"}},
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
    ScratchDir here;
    TestDb local(here / "i.sqlite");
    const std::string r = here / "root";
    std::vector<index::FileRecord> files;
    for (const std::string& src : c.sources) files.push_back(local.add_file(r + "/" + src, r, src));
    auto s = suggestion(c.action, files);
    if (c.folder) {
      s.suggested_folder = *c.folder;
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

TEST_F(ExecutorTest, StashGoesIntoATimedSubfolderOfTheDataFolder) {
  auto a = db.add_file(root + "/a.txt", root);
  auto b = db.add_file(root + "/b.txt", root);
  auto s = suggestion("Archive", {a, b});
  s.title = "Why: old?";
  s.suggested_folder = root + "/ignored";
  int lookups = 0;
  env.data_folder = [&]() -> Result<std::string> {
    // The clock passes to the next second between the two files.
    if (lookups++ == 1) clock.advance(1);
    return dir / "data";
  };
  auto done = run(s);
  ASSERT_TRUE(done.ok()) << done.error_text();
  EXPECT_EQ(done->action_type, "stash");
  const std::string stash = dir / "data/Quillo Stash/";
  EXPECT_EQ(done->files[0].new_path, stash + std::to_string(kT) + "-Why- old-/a.txt");
  EXPECT_EQ(done->files[1].new_path, stash + std::to_string(kT + 1) + "-Why- old-/b.txt");
  EXPECT_FALSE(path_exists(root + "/ignored"));
  // Outside the root: the old rows go and the stashed copies are not indexed.
  EXPECT_EQ(db.count("files"), 0);
}

TEST_F(ExecutorTest, EveryNumberedNameTakenFailsWithoutReplacingAnything) {
  auto a = db.add_file(root + "/n.txt", root, "mine");
  write_file(root + "/out/n.txt", "theirs");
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
  auto s = suggestion("move", {gone, a, a});
  s.suggested_folder = root + "/out";
  auto done = run(s);
  ASSERT_TRUE(done.ok()) << done.error_text();
  EXPECT_EQ(done->files, (std::vector<OrganizationActionFile>{{a.path, root + "/out/a.txt"}}));
  EXPECT_EQ(history()[0].files, done->files);
}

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

TEST_F(ExecutorTest, RefusalsAndWhatStays) {
  struct Case {
    std::string name, action;
    std::optional<std::string> folder, new_name;
    std::string path;  // the first file's path; "" = an indexed root/a.txt
    std::string error;
    int64_t entries;  // history entries left
  } cases[] = {
      {"no files", "move", "/x", std::nullopt, "-", "This suggestion does not include any files.",
       0},
      {"move without folder", "move", std::nullopt, std::nullopt, "",
       "This move suggestion does not include a target folder.", 1},
      {"move with blank folder", "move", " \t ", std::nullopt, "",
       "This move suggestion does not include a target folder.", 1},
      {"rename without name", "rename", std::nullopt, std::nullopt, "",
       "This rename suggestion does not include a new name.", 1},
      {"rename to blanks", "rename", std::nullopt, "   ", "",
       "This rename suggestion does not include a new name.", 1},
      {"a path without file name", "move", "/x", std::nullopt, "ROOT/..",
       "Could not read the file name.", 1},
  };
  for (const Case& c : cases) {
    ScratchDir here;
    TestDb local(here / "i.sqlite");
    const std::string r = here / "root";
    index::FileRecord f = local.add_file(r + "/a.txt", r);
    if (c.path == "ROOT/..") f.path = r + "/..";
    auto s = suggestion(c.action, c.path == "-" ? std::vector<index::FileRecord>{}
                                                : std::vector<index::FileRecord>{f});
    s.suggested_folder = c.folder;
    s.suggested_name = c.new_name;
    auto done = execute_cleanup_suggestion(local.db, s, std::nullopt, env);
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error_text(), c.error) << c.name;
    EXPECT_EQ(local.count("organization_actions"), c.entries) << c.name;
    EXPECT_EQ(local.count("organization_action_files"), 0) << c.name;
    EXPECT_TRUE(path_exists(r + "/a.txt")) << c.name;
  }
}

TEST_F(ExecutorTest, DataFolderLookupFailureIsReported) {
  auto a = db.add_file(root + "/a.txt", root);
  env.data_folder = []() -> Result<std::string> { return make_error("no home"); };
  auto done = run(suggestion("stash", {a}));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error_text(), "Could not resolve Quillo data folder: no home");
  EXPECT_TRUE(path_exists(a.path));
}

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
    auto f = local.add_file(r + "/a.txt", root_text);
    auto s = suggestion("move", {f});
    s.suggested_folder = expand(c.folder);
    auto done = execute_cleanup_suggestion(local.db, s, std::nullopt, env);
    ASSERT_TRUE(done.ok()) << c.name << ": " << done.error_text();
    auto row = local.row(done->files[0].new_path);
    EXPECT_EQ(row.has_value(), c.indexed) << c.name;
    if (row) {
      EXPECT_EQ(row->source_root, root_text) << c.name;
    }
    EXPECT_FALSE(local.has_row(r + "/a.txt")) << c.name;
  }
}

TEST_F(ExecutorTest, AFailedMoveMidwayKeepsWhatWasDone) {
  auto a = db.add_file(root + "/a.txt", root, "A");
  auto b = db.add_file(root + "/b.txt", root, "B");
  auto c = db.add_file(root + "/c.txt", root, "C");
  // The second file's rename fails as across volumes, and so does its copy.
  ops.faults = {{"rename", {2, EXDEV}}, {"copy", {1, ENOSPC}}};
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
  EXPECT_EQ(entries[0].files, (std::vector<OrganizationActionFile>{{a.path, root + "/out/a.txt"}}));
  EXPECT_TRUE(db.has_row(root + "/out/a.txt"));
  EXPECT_TRUE(db.has_row(b.path));
  EXPECT_TRUE(db.has_row(c.path));

  // The entry that stopped midway still undoes what it did.
  auto reverted = revert_organization_action(db.db, entries[0].id, ops, clock);
  ASSERT_TRUE(reverted.ok()) << reverted.error_text();
  EXPECT_EQ(read_file(a.path), "A");
}

TEST_F(ExecutorTest, AFailureAtTheFirstFileLeavesAnEntryWithoutFiles) {
  auto a = db.add_file(root + "/a.txt", root);
  ops.faults = {{"folders", {1, EACCES}}};
  auto s = suggestion("move", {a});
  s.suggested_folder = root + "/out";
  auto done = run(s, std::nullopt);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error_text(), "Permission denied (os error 13)");
  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].files.empty());
  EXPECT_FALSE(entries[0].remark.has_value());
}

TEST_F(ExecutorTest, AMoveThatCannotBeRecordedIsPutBack) {
  auto a = db.add_file(root + "/a.txt", root, "A");
  db.exec("DROP TABLE organization_action_files");
  auto s = suggestion("move", {a});
  s.suggested_folder = root + "/out";
  auto done = run(s);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error_text(), "no such table: organization_action_files");
  EXPECT_EQ(read_file(a.path), "A");
  EXPECT_FALSE(path_exists(root + "/out/a.txt"));
  EXPECT_TRUE(db.has_row(a.path));
}

TEST_F(ExecutorTest, AFailedDeleteAfterCopyLeavesBothCopiesAndNoRow) {
  auto a = db.add_file(root + "/a.txt", root, "A");
  ops.faults = {{"rename", {1, EXDEV}}, {"remove", {1, EBUSY}}};
  auto s = suggestion("move", {a});
  s.suggested_folder = root + "/out";
  auto done = run(s);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error_text(), "Device or resource busy (os error 16)");
  EXPECT_EQ(read_file(a.path), "A");
  EXPECT_EQ(read_file(root + "/out/a.txt"), "A");
  EXPECT_TRUE(history()[0].files.empty());
}

}  // namespace
}  // namespace quillo::cleanup
