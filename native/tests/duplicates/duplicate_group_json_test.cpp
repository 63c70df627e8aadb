/*
 * Pins the exact JSON text written for duplicate groups by comparing whole strings, so key order,
 * spacing, escaping and nulls all count. One test serialises a single group whose file records
 * come from a shared helper, and the other passes lists of zero, one and two groups to the list
 * writer. Any change to the output format, even a reordered key, has to be matched in the expected
 * strings here.
 */
#include "duplicates/duplicate_group_json.h"

#include <gtest/gtest.h>

namespace quillo::duplicates {
namespace {

// The name holds double quotes whatever the path is, so every record built here exercises string
// escaping.
index::FileRecord file(int64_t id, std::string path, std::optional<int64_t> created,
                       std::optional<int64_t> modified) {
  index::FileRecord r;
  r.id = id;
  r.path = std::move(path);
  r.name = "a \"b\".bin";
  r.extension = "bin";
  r.size_bytes = 100;
  r.created_at = created;
  r.modified_at = modified;
  r.indexed_at = 1700000000;
  r.source_root = "/home/u";
  return r;
}

TEST(DuplicateGroupJson, WritesKeysInOrderWithFileRecordsAndNulls) {
  DuplicateGroup g;
  g.id = "dup-100-7";
  g.size_bytes = 100;
  g.wasted_bytes = 200;
  // The three records cover the timestamp cases: both set, both absent, and negative with zero.
  // Absent must print as null, while 0 must print as 0 and -3 must keep its sign. The single
  // backslash in the first path must come out doubled.
  g.files = {file(7, "/home/u/x\\y", 5, 9), file(8, "/home/u/z", std::nullopt, std::nullopt),
             file(9, "/home/u/w", -3, 0)};
  std::string out;
  duplicate_group_to_json(g, out);
  EXPECT_EQ(out,
            "{\"id\":\"dup-100-7\",\"size_bytes\":100,\"wasted_bytes\":200,\"files\":["
            "{\"id\":7,\"path\":\"/home/u/x\\\\y\",\"name\":\"a \\\"b\\\".bin\",\"extension\":"
            "\"bin\",\"size_bytes\":100,\"created_at\":5,\"modified_at\":9,\"indexed_at\":"
            "1700000000,\"source_root\":\"/home/u\"},"
            "{\"id\":8,\"path\":\"/home/u/z\",\"name\":\"a \\\"b\\\".bin\",\"extension\":"
            "\"bin\",\"size_bytes\":100,\"created_at\":null,\"modified_at\":null,\"indexed_at\":"
            "1700000000,\"source_root\":\"/home/u\"},"
            "{\"id\":9,\"path\":\"/home/u/w\",\"name\":\"a \\\"b\\\".bin\",\"extension\":"
            "\"bin\",\"size_bytes\":100,\"created_at\":-3,\"modified_at\":0,\"indexed_at\":"
            "1700000000,\"source_root\":\"/home/u\"}]}");
}

TEST(DuplicateGroupJson, WritesAListAsOneArray) {
  struct Case {
    std::vector<DuplicateGroup> groups;
    std::string expected;
  };
  DuplicateGroup a{"dup-1-2", 1, 1, {}};
  DuplicateGroup b{"dup-3-4", 3, 6, {}};
  const Case cases[] = {
      {{}, "[]"},
      {{a}, "[{\"id\":\"dup-1-2\",\"size_bytes\":1,\"wasted_bytes\":1,\"files\":[]}]"},
      {{a, b},
       "[{\"id\":\"dup-1-2\",\"size_bytes\":1,\"wasted_bytes\":1,\"files\":[]},"
       "{\"id\":\"dup-3-4\",\"size_bytes\":3,\"wasted_bytes\":6,\"files\":[]}]"},
  };
  for (const auto& c : cases) {
    // Starting from a non-empty string shows that the writer appends: for an empty list the result
    // must be "prefix:[]", not "[]".
    std::string out = "prefix:";
    duplicate_groups_to_json(c.groups, out);
    EXPECT_EQ(out, "prefix:" + c.expected);
  }
}

}  // namespace
}  // namespace quillo::duplicates
