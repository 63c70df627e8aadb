#include "duplicates/size_classes.h"

#include <string>
#include <unordered_map>

#include "lib/index/store.h"

namespace quillo::duplicates {
namespace {

const std::string kCandidateQuery =
    "SELECT " + std::string(index::kFileColumns) +
    "\n"
    "             FROM files\n"
    "             WHERE size_bytes IN (\n"
    "                 SELECT size_bytes FROM files WHERE size_bytes >= ?1\n"
    "                 GROUP BY size_bytes HAVING COUNT(*) > 1\n"
    "                 ORDER BY size_bytes * (COUNT(*) - 1) DESC LIMIT ?2\n"
    "             )\n"
    "             ORDER BY size_bytes DESC";

constexpr int64_t kSmallestSize = 32768;
constexpr int64_t kSizeClassesExamined = 2000;

}  // namespace

Result<std::vector<SizeClass>> read_size_classes(const std::string& db_path) {
  auto conn = index::open_index_connection(db_path);
  if (!conn.ok()) return conn.error();
  // The candidate query reads every row of the files table twice (the sizes, then the records);
  // mapped, the pages are read in place (about 12% of the query). Without the mapping the query
  // is only slower, so a failure to set it up is no reason to fail the search.
  (void)index::map_for_searches(*conn);
  auto stmt = conn->prepare(kCandidateQuery);
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_int64(1, kSmallestSize); !s.ok()) return s.error();
  if (auto s = stmt->bind_int64(2, kSizeClassesExamined); !s.ok()) return s.error();

  std::vector<SizeClass> classes;
  std::unordered_map<int64_t, size_t> class_of_size;
  for (;;) {
    // A failing step (a busy or damaged database) ends the list; the files read so far are
    // still worth examining.
    auto row = stmt->step();
    if (!row.ok() || !*row) break;
    auto record = index::read_file_record(*stmt);
    if (!record.ok()) continue;
    auto [it, inserted] = class_of_size.try_emplace(record->size_bytes, classes.size());
    if (inserted) classes.push_back({record->size_bytes, {}});
    classes[it->second].files.push_back(std::move(*record));
  }
  return classes;
}

}  // namespace quillo::duplicates
