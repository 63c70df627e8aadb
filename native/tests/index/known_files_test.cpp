#include "lib/index/known_files.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillo::index {
namespace {

std::map<std::string, int64_t> contents(const KnownFiles& known) {
  std::map<std::string, int64_t> out;
  for (const auto& [path, file] : known) out.emplace(std::string(path), file.size_bytes);
  return out;
}

TEST(KnownFiles, LookupsTakeAndInsertAgain) {
  KnownFiles known;
  known["/r/a"] = KnownFile{5, 10};
  known["/r/b"] = KnownFile{std::nullopt, 20};
  known[std::string("/r/a\0b", 6)] = KnownFile{1, 30};  // a NUL is one more byte of the key
  known[""] = KnownFile{2, 40};
  known["/r/a"].size_bytes = 11;  // an existing key keeps its entry
  ASSERT_EQ(known.size(), 4u);
  EXPECT_EQ(known.at("/r/a").modified_at, 5);
  EXPECT_EQ(known.at("/r/a").size_bytes, 11);
  EXPECT_EQ(known.at("/r/b").modified_at, std::nullopt);
  EXPECT_EQ(known.at(std::string("/r/a\0b", 6)).size_bytes, 30);
  EXPECT_EQ(known.at("").size_bytes, 40);
  EXPECT_EQ(known.find("/r/A"), nullptr);  // exact, case-sensitive text
  EXPECT_EQ(known.find(std::string("/r/a\0", 5)), nullptr);
  EXPECT_THROW((void)known.at("/r/c"), std::out_of_range);

  const auto taken = known.take("/r/a");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->size_bytes, 11);
  EXPECT_FALSE(known.take("/r/a").has_value());  // once only
  EXPECT_FALSE(known.take("/r/zzz").has_value());
  EXPECT_EQ(known.find("/r/a"), nullptr);
  EXPECT_EQ(known.size(), 3u);
  EXPECT_EQ(contents(known),
            (std::map<std::string, int64_t>{
                {"", 40}, {"/r/b", 20}, {std::string("/r/a\0b", 6), 30}}));

  // A taken key inserted again starts from a default entry.
  EXPECT_EQ(known["/r/a"].size_bytes, 0);
  EXPECT_EQ(known["/r/a"].modified_at, std::nullopt);
  EXPECT_EQ(known.size(), 4u);
}

TEST(KnownFiles, EmptyMapAnswersEverything) {
  KnownFiles known;
  EXPECT_TRUE(known.empty());
  EXPECT_EQ(known.find("/r/a"), nullptr);
  EXPECT_FALSE(known.take("/r/a").has_value());
  EXPECT_TRUE(known.begin() == known.end());
}

// Many keys, most of them sharing long prefixes as paths do, across table growth, block
// boundaries and a path longer than a block; then the map is moved and half of it taken.
TEST(KnownFiles, ManyPathsSurviveGrowthAndMoves) {
  const std::string long_path = "/r/" + std::string(300'000, 'x');
  std::vector<std::string> paths;
  for (int i = 0; i < 50'000; ++i) {
    paths.push_back("/home/user/Documents/folder " + std::to_string(i % 97) + "/file-" +
                    std::to_string(i) + ".txt");
  }
  paths.push_back(long_path);

  for (const bool reserved : {false, true}) {
    KnownFiles filling;
    if (reserved) filling.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      filling[paths[i]] = KnownFile{static_cast<int64_t>(i), static_cast<int64_t>(i) * 3};
    }
    KnownFiles known(std::move(filling));
    KnownFiles moved_to;
    moved_to = std::move(known);
    ASSERT_EQ(moved_to.size(), paths.size());
    for (size_t i = 0; i < paths.size(); i += 2) {
      const auto row = moved_to.take(paths[i]);
      ASSERT_TRUE(row.has_value()) << paths[i];
      EXPECT_EQ(row->modified_at, static_cast<int64_t>(i));
      EXPECT_EQ(row->size_bytes, static_cast<int64_t>(i) * 3);
    }
    size_t left = 0;
    for (const auto& [path, file] : moved_to) {
      const auto i = static_cast<size_t>(file.size_bytes / 3);
      ASSERT_LT(i, paths.size());
      EXPECT_EQ(path, paths[i]);
      EXPECT_EQ(i % 2, 1u);
      ++left;
    }
    EXPECT_EQ(left, paths.size() / 2);
    EXPECT_EQ(moved_to.size(), left);
    EXPECT_EQ(moved_to.at(paths[1]).size_bytes, 3);
    // A moved-from map is empty and usable again.
    EXPECT_TRUE(known.empty());  // NOLINT(bugprone-use-after-move)
    known["/again"] = KnownFile{1, 2};
    EXPECT_EQ(known.at("/again").size_bytes, 2);
    EXPECT_EQ(moved_to.find("/again"), nullptr);
  }
}

}  // namespace
}  // namespace quillo::index
