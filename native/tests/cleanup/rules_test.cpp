// Rule-based suggestions on candidate lists built in memory.
#include "lib/cleanup/rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "commands/scratch.h"

namespace quillo::cleanup {
namespace {

// A fixed present keeps the age rules independent of the clock. Files dated kRecent are too new to
// be stale, so they do not add a stale entry to tests about other rules.
constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kRecent = kNow - 100;

// Passing nullopt leaves both times empty, because created_at copies modified. A test of the
// creation-time fallback has to set created_at itself afterwards.
index::FileRecord file(const std::string& path, std::optional<int64_t> modified = kRecent,
                       int64_t size = 10) {
  // The counter runs on across all tests in the process, so ids are distinct but depend on which
  // tests ran before. Expectations therefore compare paths.
  static int64_t next_id = 1;
  index::FileRecord f;
  f.id = next_id++;
  f.path = path;
  f.name = path.substr(path.rfind('/') + 1);
  f.size_bytes = size;
  f.modified_at = modified;
  f.created_at = modified;
  f.indexed_at = kNow;
  f.source_root = "/r";
  return f;
}

std::vector<std::string> ids(const std::vector<CleanupSuggestion>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

std::vector<std::string> paths(const CleanupSuggestion& s) {
  std::vector<std::string> out;
  for (const auto& f : s.files) out.push_back(f.path);
  return out;
}

// The key is what groups revisions. The last extension goes, the rest is lower-cased and split
// into words, revision words and plain ASCII numbers are dropped, and at most five words stay.
// "IMG_0001.jpg" becomes "img", while "Budget V2" keeps "v2" because a word mixing letters and
// digits is no plain number. A leading dot starts no extension, so ".profile" gives "profile".
TEST(RevisionKey, FromTheNameStem) {
  struct Case {
    std::string name, key;
  } cases[] = {
      {"Report final.docx", "report"},
      {"report (copy).docx", "report"},
      {"notes.txt", "notes"},
      {"notes.md", "notes"},
      {"IMG_0001.jpg", "img"},
      {"Budget V2.xlsx", "budget v2"},
      {"Budget V3.xlsx", "budget v3"},
      {"one two three four five six.txt", "one two three four five"},
      {"plan-2b_copy2 v new OLD rev latest version revision 2024 003.txt", "plan 2b copy2"},
      {".profile", "profile"},
      {"archive.tar.gz", "archive tar"},
      {"..", ""},
      {"", ""},
      {"ÉTÉ Straße.pdf", "été straße"},
      {"٣٤ résumé.doc", "٣٤ résumé"},
  };
  for (const Case& c : cases) EXPECT_EQ(revision_key(c.name), c.key) << c.name;
}

// Just the first character of a word changes, and it may grow: the capital of "ß" is "SS", so
// "ßtraße" becomes "SStraße" with its second "ß" untouched.
TEST(TitleCaseWords, UpperCasesFirstCharacters) {
  EXPECT_EQ(title_case_words("budget report q3"), "Budget Report Q3");
  EXPECT_EQ(title_case_words("ßtraße éte"), "SStraße Éte");
}

// The folders must be equal as text. Files in /a/b and /a/c give nothing, not their shared
// ancestor /a. A file directly under the root gives "/" rather than an empty text.
TEST(CommonParentFolder, SharedTextOrNothing) {
  EXPECT_EQ(common_parent_folder({file("/a/b/x.txt"), file("/a/b/y.txt")}), "/a/b");
  EXPECT_EQ(common_parent_folder({file("/a/b/x.txt"), file("/a/c/y.txt")}), std::nullopt);
  EXPECT_EQ(common_parent_folder({}), std::nullopt);
  EXPECT_EQ(common_parent_folder({file("/x.txt")}), "/");
}

TEST(RuleBasedSuggestions, LimitBounds) {
  std::vector<index::FileRecord> candidates;
  // Forty groups exceed the upper bound of 30, so the bound and not the supply decides the larger
  // cases.
  for (int g = 0; g < 40; ++g) {
    // Two letters tell the groups apart because a number would be dropped from the key: g = 27
    // gives "groupbb". The trailing 1 and 2 are dropped for that reason, which makes each pair one
    // group.
    const std::string key = "group" + std::string(1, static_cast<char>('a' + g % 26)) +
                            std::string(1, static_cast<char>('a' + g / 26));
    candidates.push_back(file("/r/" + key + " 1.txt"));
    candidates.push_back(file("/r/" + key + " 2.txt"));
  }
  struct Case {
    std::optional<int64_t> limit;
    size_t expected;
  } cases[] = {{std::nullopt, 8}, {0, 1}, {-5, 1}, {1, 1}, {3, 3}, {30, 30}, {31, 30}, {100, 30}};
  // suggestion_count turns an absent limit into 8 and holds the others between 1 and 30, so 0 and
  // -5 give 1, and 31 gives 30.
  for (const Case& c : cases) {
    EXPECT_EQ(rule_based_suggestions(candidates, suggestion_count(c.limit), kNow).size(),
              c.expected)
        << c.limit.value_or(-999);
  }
  // Room for eight does not create entries: no candidates means an empty list.
  EXPECT_TRUE(rule_based_suggestions({}, 8, kNow).empty());
}

// The two IMG files share the key "img" yet make no suggestion, and the Budget files differ by
// "v2" and "v3". That leaves notes and report as the groups.
TEST(RuleBasedSuggestions, RevisionGroups) {
  std::vector<index::FileRecord> candidates = {
      file("/r/Report final.docx", kRecent),
      file("/r/report (copy).docx", kRecent - 5),
      file("/r/notes.txt"),
      file("/q/notes.md"),
      file("/r/IMG_0001.jpg"),
      file("/r/IMG_0002.jpg"),
      file("/r/Budget V2.xlsx"),
      file("/r/Budget V3.xlsx"),
  };
  const auto list = rule_based_suggestions(candidates, 8, kNow);
  // Both groups hold two files, so the key decides the order and notes comes before report.
  ASSERT_EQ(ids(list), (std::vector<std::string>{"revision-notes", "revision-report"}));
  const CleanupSuggestion& report = list[1];
  EXPECT_EQ(report.kind, "Similar files");
  EXPECT_EQ(report.action, "move");
  EXPECT_EQ(report.title, "Review related files for \"Report\"");
  // The name offered is that of the newer file, dated kRecent against kRecent - 5 for the copy.
  EXPECT_EQ(report.suggested_name, "Report final.docx");
  EXPECT_EQ(report.suggested_folder, "/r");
  EXPECT_FALSE(report.warning.has_value());
  EXPECT_EQ(list[0].suggested_folder, std::nullopt);  // notes lie in two folders
}

// The size used for ranking stops at six. The ten zeta files therefore tie with the six alpha
// files, and the key puts alpha first; beta with three follows.
TEST(RuleBasedSuggestions, GroupsOfSixOrMoreRankAlikeAndListTheirSixNewest) {
  std::vector<index::FileRecord> candidates;
  for (int i = 0; i < 9; ++i) {
    // Number 0 is the newest and each later number is a second older, so the order expected below
    // is 0 to 5.
    candidates.push_back(file("/r/zeta plan " + std::to_string(i) + ".txt", kRecent - i));
  }
  // A file without a modification time sorts behind the dated ones, so it falls outside the six
  // that are listed.
  candidates.push_back(file("/r/zeta plan undated.txt", std::nullopt));
  for (int i = 0; i < 6; ++i) candidates.push_back(file("/r/alpha " + std::to_string(i) + ".txt"));
  for (int i = 0; i < 3; ++i) candidates.push_back(file("/r/beta " + std::to_string(i) + ".txt"));

  const auto list = rule_based_suggestions(candidates, 8, kNow);
  // A lower bound suffices, since the undated file has neither time and so counts as stale, which
  // can add an entry after the groups.
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0].id, "revision-alpha");
  EXPECT_EQ(list[1].id, "revision-zeta plan");
  EXPECT_EQ(list[2].id, "revision-beta");
  EXPECT_EQ(paths(list[1]).front(), "/r/zeta plan 0.txt");
  EXPECT_EQ(paths(list[1]).back(), "/r/zeta plan 5.txt");
  EXPECT_EQ(list[1].files.size(), 6u);

  // The limit is applied after ranking, so the single entry left is the best one and not the first
  // group met in the input.
  const auto one = rule_based_suggestions(candidates, 1, kNow);
  EXPECT_EQ(ids(one), std::vector<std::string>{"revision-alpha"});
}

// A missing time works in opposite ways: within a revision group the undated file counts as the
// oldest and goes last, but among stale files, listed oldest first, it leads.
TEST(RuleBasedSuggestions, AFileWithoutModificationTimeComesLastInItsGroupAndFirstWhenStale) {
  index::FileRecord undated = file("/r/draft one.txt", std::nullopt);
  undated.created_at.reset();
  // One second past the stale age, the smallest step that makes the file stale.
  index::FileRecord old = file("/r/old letter.txt", kNow - kStaleAgeSeconds - 1);
  std::vector<index::FileRecord> candidates = {file("/r/draft one b.txt", kRecent - 10), undated,
                                               file("/r/draft one.md", kRecent), old};
  const auto list = rule_based_suggestions(candidates, 8, kNow);
  // The undated file appears in both entries, as a revision of "draft one" and as a stale file.
  // One suggestion does not take a file away from another.
  ASSERT_EQ(ids(list), (std::vector<std::string>{"revision-draft one", "stale-files"}));
  EXPECT_EQ(paths(list[0]), (std::vector<std::string>{"/r/draft one.md", "/r/draft one.txt"}));
  // "draft one b" has the key "draft one b" of its own.
  EXPECT_EQ(paths(list[1]), (std::vector<std::string>{"/r/draft one.txt", "/r/old letter.txt"}));
  EXPECT_EQ(list[1].action, "stash");
  EXPECT_EQ(list[1].suggested_folder, "/r");
  EXPECT_EQ(list[1].warning,
            "Quillo will move these files to a recoverable stash folder, not permanently delete "
            "them.");
}

// The cut-off itself is not stale: a.txt sits exactly on it and stays out, while b.txt is one
// second older and comes in. Without a modification time the creation time decides, which brings
// in c.txt and leaves out d.txt.
TEST(RuleBasedSuggestions, StaleCutOffAndCreationTimeFallback) {
  index::FileRecord by_created = file("/r/c.txt", std::nullopt);
  by_created.created_at = kNow - kStaleAgeSeconds - 1;
  index::FileRecord recent_created = file("/r/d.txt", std::nullopt);
  recent_created.created_at = kRecent;
  const auto stale = stale_file_candidates(
      {file("/r/a.txt", kNow - kStaleAgeSeconds), file("/r/b.txt", kNow - kStaleAgeSeconds - 1),
       by_created, recent_created},
      kNow - kStaleAgeSeconds);
  ASSERT_EQ(stale.size(), 2u);
  EXPECT_EQ(stale[0].path, "/r/b.txt");
  EXPECT_EQ(stale[1].path, "/r/c.txt");
}

TEST(RuleBasedSuggestions, LargeFilesFromOneHundredMebibytes) {
  // One byte below the threshold, exactly on it and three times above it. The first must stay out,
  // as the limit is inclusive.
  std::vector<index::FileRecord> candidates = {file("/r/a.iso", kRecent, kLargeFileBytes - 1),
                                               file("/r/b.iso", kRecent, kLargeFileBytes),
                                               file("/q/c.iso", kRecent, kLargeFileBytes * 3)};
  auto list = rule_based_suggestions(candidates, 8, kNow);
  ASSERT_EQ(ids(list), std::vector<std::string>{"large-files"});
  // The largest file comes first, so the order is not that of the input.
  EXPECT_EQ(paths(list[0]), (std::vector<std::string>{"/q/c.iso", "/r/b.iso"}));
  EXPECT_EQ(list[0].suggested_folder, std::nullopt);
  EXPECT_EQ(list[0].title, "Review large files");

  // Stale and large only fill the room the revision groups leave.
  candidates.push_back(file("/r/old.txt", 5));
  candidates.push_back(file("/r/memo alpha.txt"));
  candidates.push_back(file("/r/memo alpha.doc"));
  // The memo pair takes the first place and the stale file the second, which pushes out
  // large-files although both big images still qualify. Stale files thus go before large ones when
  // room is short.
  EXPECT_EQ(ids(rule_based_suggestions(candidates, 2, kNow)),
            (std::vector<std::string>{"revision-memo alpha", "stale-files"}));
  EXPECT_EQ(ids(rule_based_suggestions(candidates, 1, kNow)),
            std::vector<std::string>{"revision-memo alpha"});
}

TEST(OutsideWorkingTrees, LeavesOutEveryFileBelowAFolderWithAMarker) {
  // "/" stands for a home folder kept under version control for its settings: above the roots,
  // so it hides nothing.
  const std::vector<std::string> marked = {"/r/projects/app", "/r/projects/lib/vendor", "/"};
  // Counts the probes per folder, because a probe in real use touches the disk and many files
  // share their parent folders.
  std::map<std::string, int> probed;
  const MarkerProbe probe = [&](const std::string& folder) {
    ++probed[folder];
    return std::find(marked.begin(), marked.end(), folder) != marked.end();
  };
  struct Case {
    std::string path;
    bool kept;
  } cases[] = {
      {"/r/projects/app/src/main.cpp", false},
      {"/r/projects/app/src/util/strings.cpp", false},
      {"/r/projects/app/README.md", false},
      {"/r/projects/application/notes.txt", true},  // a longer name, not the marked folder
      {"/r/projects/lib/vendor/zlib/inflate.c", false},
      {"/r/projects/lib/build.txt", true},  // above the marked folder
      {"/r/letter.txt", true},
      {"relative.txt", true},
  };
  std::vector<index::FileRecord> candidates;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    candidates.push_back(file(c.path));
    // Keeps the order of the input, so the comparison below also checks that filtering does not
    // reorder the files.
    if (c.kept) expected.push_back(c.path);
  }
  std::vector<std::string> kept;
  for (const auto& f : outside_working_trees(candidates, probe)) kept.push_back(f.path);
  EXPECT_EQ(kept, expected);
  // main.cpp and strings.cpp both lie below app/src, for instance, yet that folder may be asked
  // about just once, so the answers have to be remembered.
  for (const auto& [folder, times] : probed) EXPECT_EQ(times, 1) << folder;
  EXPECT_EQ(probed.count("/r/projects/app/src/util"), 1u);
  // The walk upwards ends at the source root "/r". Were it to go on to "/", the marker there would
  // hide all files.
  EXPECT_EQ(probed.count("/"), 0u);
}

TEST(OutsideWorkingTrees, AGitFolderOrAGitFileMarksATree) {
  quillo::testing::ScratchDir dir;
  // No real repository is needed: the presence of an entry named .git decides, whatever it
  // contains.
  std::filesystem::create_directories(dir / "clone/.git/objects");
  // Git writes a file instead of a folder here for a linked worktree, so a test for directories
  // alone would miss it.
  quillo::testing::write_file(dir / "worktree/.git", "gitdir: /elsewhere/.git/worktrees/w\n");
  quillo::testing::write_file(dir / "plain/.gitignore", "*.o\n");
  std::filesystem::create_directories(dir / "plain/.github");
  struct Case {
    std::string folder;
    bool marked;
  } cases[] = {{dir / "clone", true},  {dir / "clone/", true}, {dir / "worktree", true},
               {dir / "plain", false}, {dir.path(), false},    {dir / "missing", false}};
  // The marker must lie directly in the folder asked about: the scratch folder itself is unmarked
  // although two of its children are trees. A trailing slash makes no difference, and a missing
  // folder counts as unmarked.
  for (const Case& c : cases) EXPECT_EQ(holds_git_marker(c.folder), c.marked) << c.folder;

  quillo::testing::write_file(dir / "clone/src/main.cpp", "int main() {}\n");
  quillo::testing::write_file(dir / "worktree/lib/a.c", "\n");
  quillo::testing::write_file(dir / "plain/report.txt", "\n");
  std::vector<index::FileRecord> candidates;
  for (const char* relative : {"clone/src/main.cpp", "worktree/lib/a.c", "plain/report.txt"}) {
    candidates.push_back(file(dir / relative));
    // file() sets "/r", which does not contain these files. The walk stops at the source root, so
    // it has to be the real one.
    candidates.back().source_root = dir.path();
  }
  const auto kept = outside_working_trees(candidates, &holds_git_marker);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, dir / "plain/report.txt");
}

}  // namespace
}  // namespace quillo::cleanup
