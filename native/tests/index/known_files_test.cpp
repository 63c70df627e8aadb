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
  EXPECT_EQ(contents(known), (std::map<std::string, int64_t>{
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

// Whatever order the files are asked for in (the order they were stored, its reverse, runs
// with gaps), each is found once with its own values and nothing else is taken with it.
TEST(KnownFiles, TakesInAnyOrderFindTheirOwnEntry) {
  constexpr size_t kCount = 1000;
  std::vector<std::string> paths;
  for (size_t i = 0; i < kCount; ++i) paths.push_back("/r/dir/file-" + std::to_string(i));
  std::vector<size_t> forward(kCount), backward(kCount), gaps;
  for (size_t i = 0; i < kCount; ++i) forward[i] = i, backward[i] = kCount - 1 - i;
  for (size_t start : {0, 1, 2}) {
    for (size_t i = start; i < kCount; i += 3) gaps.push_back(i);
  }
  for (const auto& order : {forward, backward, gaps}) {
    KnownFiles known;
    for (size_t i = 0; i < kCount; ++i) {
      known[paths[i]] = KnownFile{static_cast<int64_t>(i), static_cast<int64_t>(i) + 7};
    }
    // An unknown path between two known ones takes nothing.
    EXPECT_FALSE(known.take("/r/dir/file-").has_value());
    for (size_t n = 0; n < order.size(); ++n) {
      const size_t i = order[n];
      const auto row = known.take(paths[i]);
      ASSERT_TRUE(row.has_value()) << paths[i];
      EXPECT_EQ(row->modified_at, static_cast<int64_t>(i));
      EXPECT_EQ(row->size_bytes, static_cast<int64_t>(i) + 7);
      EXPECT_FALSE(known.take(paths[i]).has_value());
      EXPECT_EQ(known.size(), kCount - n - 1);
    }
    EXPECT_TRUE(known.begin() == known.end());
    // Taken paths inserted again are found again, also by the next take in a row.
    known[paths[0]] = KnownFile{1, 1};
    known[paths[1]] = KnownFile{2, 2};
    EXPECT_EQ(known.take(paths[0])->size_bytes, 1);
    EXPECT_EQ(known.take(paths[1])->size_bytes, 2);
    EXPECT_TRUE(known.empty());
  }
}

// Rows appended in bulk behave as assignments through operator[] would, whichever lookup comes
// first after them.
TEST(KnownFiles, AppendedRowsActAsAssignments) {
  enum class FirstUse { kFinish, kFind, kTake, kInsert, kSize, kIterate };
  for (const FirstUse first : {FirstUse::kFinish, FirstUse::kFind, FirstUse::kTake,
                               FirstUse::kInsert, FirstUse::kSize, FirstUse::kIterate}) {
    KnownFiles known;
    known["/r/old"] = KnownFile{1, 1};
    known["/r/taken"] = KnownFile{2, 2};
    ASSERT_TRUE(known.take("/r/taken").has_value());
    known.append("/r/a", KnownFile{3, 3});
    known.append("/r/old", KnownFile{4, 4});    // replaces the value already there
    known.append("/r/a", KnownFile{5, 5});      // and a value appended just before
    known.append("/r/taken", KnownFile{6, 6});  // brings a taken path back
    known.append("/r/b", KnownFile{std::nullopt, 7});
    const KnownFiles& view = known;
    switch (first) {
      case FirstUse::kFinish:
        known.finish_appending();
        break;
      case FirstUse::kFind:
        ASSERT_NE(view.find("/r/a"), nullptr);
        EXPECT_EQ(view.find("/r/a")->size_bytes, 5);
        break;
      case FirstUse::kTake:
        EXPECT_EQ(known.take("/r/zzz"), std::nullopt);
        break;
      case FirstUse::kInsert:
        known["/r/c"] = KnownFile{8, 8};
        EXPECT_EQ(known.take("/r/c")->size_bytes, 8);
        break;
      case FirstUse::kSize:
        EXPECT_EQ(view.size(), 4u);
        break;
      case FirstUse::kIterate:
        EXPECT_EQ(contents(view).size(), 4u);
        break;
    }
    EXPECT_EQ(known.size(), 4u);
    EXPECT_EQ(contents(known), (std::map<std::string, int64_t>{
                                   {"/r/old", 4}, {"/r/a", 5}, {"/r/taken", 6}, {"/r/b", 7}}));
    EXPECT_EQ(known.at("/r/b").modified_at, std::nullopt);
    EXPECT_EQ(known.at("/r/old").modified_at, 4);
    EXPECT_EQ(known.take("/r/taken")->size_bytes, 6);
    EXPECT_EQ(known.size(), 3u);
  }
}

}  // namespace
}  // namespace quillo::index
