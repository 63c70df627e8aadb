/*
 * Checks how a user's standard folders are found and which of them are suggested. The parser test
 * feeds text straight in, while the fixture tests set up a scratch home, a configuration folder
 * and the environment, then ask for the paths. Looking up a path and suggesting a folder differ:
 * only the second requires the folder to exist. The last test checks the path given for the
 * running program.
 */
#include "lib/platform/known_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/scratch.h"
#include "lib/commands/file_actions.h"

namespace quillo {
namespace {

using platform::KnownFolder;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_file;

TEST(UserDirsValue, ReadsTheFileFormat) {
  struct Case {
    std::string text;
    std::optional<std::string> value;
  };
  // A value counts only if it is in closed double quotes and is absolute or starts with $HOME as a
  // whole word, so $HOMEX is refused. Backslash escapes are undone, blanks around the parts are
  // ignored, and the later of two assignments wins. The key must match in full: XDG_DOCUMENTS_DIRS
  // is a different one.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/u/Documents"},
      {"# comment\n  XDG_DOCUMENTS_DIR = \"/data/docs\"  \n", "/data/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/home/u/My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "/home/u/b"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/u"},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/Documents\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOMEX/Documents\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed\n", std::nullopt},
      {"#XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIRS=\"$HOME/Documents\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::user_dirs_value(c.text, "XDG_DOCUMENTS_DIR", "/home/u"), c.value) << c.text;
  }
}

// Members are initialised in the order declared, and later ones use the scratch folder and home,
// so that order must stay. The four folder variables start without a value, to keep the settings
// of whoever runs the tests out of the results.
class KnownFolderTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string home = dir / "home";
  ScopedEnv home_env{"HOME", home};
  ScopedEnv config_env{"XDG_CONFIG_HOME", dir / "config"};
  ScopedEnv documents_env{"XDG_DOCUMENTS_DIR", std::nullopt};
  ScopedEnv desktop_env{"XDG_DESKTOP_DIR", std::nullopt};
  ScopedEnv download_env{"XDG_DOWNLOAD_DIR", std::nullopt};
  ScopedEnv pictures_env{"XDG_PICTURES_DIR", std::nullopt};
};

TEST_F(KnownFolderTest, FileThenEnvironmentThenDefaultName) {
  // The file beats the environment for documents, and a folder set to the home itself counts as
  // none. Downloads is in neither place and gets its default name; pictures comes from the
  // environment, less its trailing slash.
  write_file(dir / "config/user-dirs.dirs",
             "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME\"\n");
  ScopedEnv documents{"XDG_DOCUMENTS_DIR", std::string("/elsewhere/docs")};
  ScopedEnv pictures{"XDG_PICTURES_DIR", std::string("/elsewhere/pics/")};

  EXPECT_EQ(platform::known_folder_path(KnownFolder::kDocuments), home + "/Dokumente");
  EXPECT_EQ(platform::known_folder_path(KnownFolder::kDesktop), std::nullopt);  // switched off
  EXPECT_EQ(platform::known_folder_path(KnownFolder::kDownloads), home + "/Downloads");
  EXPECT_EQ(platform::known_folder_path(KnownFolder::kPictures), "/elsewhere/pics");
}

TEST_F(KnownFolderTest, SuggestedFoldersKeepsTheExistingOnesInOrder) {
  write_file(dir / "config/user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"/nonexistent-drive/Downloads\"\n"
             "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  // Downloads is created under the home although the file points elsewhere: the configured folder
  // is missing, and the default one must not stand in for it.
  for (const char* sub : {"Documents", "Desktop", "Downloads", "Bilder"}) {
    std::filesystem::create_directories(home + "/" + sub);
  }
  // The name shown is the fixed English one, even where the folder on disk is called Bilder.
  const std::vector<commands::SuggestedFolder> expected = {
      {home + "/Documents", "Documents"},
      {home + "/Desktop", "Desktop"},
      {home + "/Bilder", "Pictures"},
  };
  EXPECT_EQ(commands::suggested_folders(), expected);

  // The ordered type keeps keys as inserted, so the exact text can be compared; the default one
  // would sort "name" before "path".
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const auto& f : expected) json.push_back(commands::suggested_folder_to_json(f));
  EXPECT_EQ(json.dump(), "[{\"path\":\"" + home +
                             "/Documents\",\"name\":\"Documents\"},{\"path\":\"" + home +
                             "/Desktop\",\"name\":\"Desktop\"},{\"path\":\"" + home +
                             "/Bilder\",\"name\":\"Pictures\"}]");
}

TEST_F(KnownFolderTest, AFileWhereAFolderShouldBeIsLeftOut) {
  write_file(home + "/Documents", "not a folder");
  std::filesystem::create_directories(home + "/Pictures");
  const std::vector<commands::SuggestedFolder> expected = {{home + "/Pictures", "Pictures"}};
  EXPECT_EQ(commands::suggested_folders(), expected);
  EXPECT_EQ(commands::existing_known_folder("Documents", std::nullopt), std::nullopt);
}

TEST(McpCommand, AnswersTheRunningExecutablesFullPath) {
  const auto path = commands::mcp_command();
  ASSERT_TRUE(path.ok());
  // On Linux this link leads to the running executable. The file name checked next is that of the
  // test program, so renaming its build target breaks this test.
  EXPECT_EQ(*path, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(std::filesystem::path(*path).filename(), "quillo_tests");
}

}  // namespace
}  // namespace quillo
