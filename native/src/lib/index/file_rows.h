// The rows of `files`: the values a file's row holds, how one is written from a file's metadata
// and deleted, and how rows are read back as FileRecords. Every value reaches SQL as a bound
// parameter; a database failure carries the database's message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/index/database.h"
#include "lib/index/known_files.h"
#include "lib/index/records.h"
#include "lib/platform/clock.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/result.h"

namespace quillo::index {

// The `search_tokens` stored with a file. The words a search looks for are those of its name
// lower-cased, one blank, its path text lower-cased (by lower_for_search, as the words of a
// search are), a NUL written as U+FFFD. No search word holds a blank, so when the path holds
// the lower-cased name (as every file's path does) the path alone matches the same words and
// the name is left out; a path of ASCII without a NUL, whose lower-casing SQLite's lower()
// gives alike, is not stored again at all: the text is then kIndexedByRule, and the full-text
// table indexes the path below its root (see the schema's files_fts_text).
std::string search_tokens_text(std::string_view name, std::string_view path_text);
// The search_tokens of a row whose full-text text SQL makes from its path and root. Releases
// before wrote "" for such a row, which indexes the whole path.
inline constexpr std::string_view kIndexedByRule = "/";

// The columns that every query yielding files selects, in this order.
inline constexpr std::string_view kFileColumns =
    "id, path, name, extension, size_bytes, created_at, modified_at, indexed_at, source_root";

// The `name` stored for `path`: its last component when that is valid UTF-8, else "".
std::string file_name_text(std::string_view path);
// The `extension` stored for `path`: after the last dot of the last component (not a leading
// dot), fully lower-cased; "" when there is none, when the name ends in a dot or when that
// part is not valid UTF-8.
std::string file_extension_text(std::string_view path);

// The values index_file writes for one file, but for indexed_at and source_root.
struct FileRow {
  std::string path;  // lossy text
  std::string name;
  std::string extension;
  std::string search_tokens;
  int64_t size_bytes = 0;
  std::optional<int64_t> created_at;
  std::optional<int64_t> modified_at;
};
// The row of the file at `path` (raw bytes) with the metadata `meta` read for it.
FileRow file_row(std::string_view path, const platform::FileMeta& meta);
// The columns of a FileRow, in the order bind_file_row binds them.
inline constexpr std::string_view kFileRowColumns =
    "path, name, extension, size_bytes, created_at, modified_at, search_tokens";
// Binds the values of `row` to the parameters ?1 to ?7 of `stmt`, one per kFileRowColumns.
Status bind_file_row(Statement& stmt, const FileRow& row);

// The end of every statement that writes file rows: a row already stored for the path keeps
// its id, every other column follows the new values.
inline constexpr std::string_view kFileRowUpsert =
    " ON CONFLICT(path) DO UPDATE SET name = excluded.name, extension = excluded.extension, "
    "size_bytes = excluded.size_bytes, created_at = excluded.created_at, "
    "modified_at = excluded.modified_at, indexed_at = excluded.indexed_at, "
    "source_root = excluded.source_root, search_tokens = excluded.search_tokens";

// Inserts or updates the row of one file from its current metadata (links followed): name,
// extension, path (lossy text), size, birth and change times, indexed_at from `clock`,
// `source_root` as given. An existing row with the same path keeps its id. When no metadata
// can be read nothing is written and the system's text is returned; a database failure
// returns the database's message.
Status index_file(Connection& conn, std::string_view path, std::string_view source_root,
                  const platform::Clock& clock = platform::system_clock());
// The same write from metadata the caller has already read, so that the row describes exactly
// the entry the caller judged (a caller that refuses links reads without following them).
Status index_file_with_meta(Connection& conn, std::string_view path, const platform::FileMeta& meta,
                            std::string_view source_root,
                            const platform::Clock& clock = platform::system_clock());

// Removes the row of `path` (exact text), if any.
Status delete_file_row(Connection& conn, std::string_view path);

// Maps the current row (the kFileColumns, in order, from column 0) to a FileRecord. NULL in
// created_at or modified_at gives an absent value; any other NULL or a value of another type
// fails.
Result<FileRecord> read_file_record(const Statement& row);
// Steps `stmt` to its end and maps every row; the first failing row fails the whole call.
Result<std::vector<FileRecord>> read_file_records(Statement& stmt);

// Every file stored under exactly `source_root`: path -> (modified_at, size_bytes). Fails on
// the first row whose path is not valid UTF-8 text or whose numbers are not integers (NULL
// allowed for modified_at), with the same texts as the strict readers.
Result<KnownFiles> read_known_files(Connection& conn, std::string_view source_root);

}  // namespace quillo::index
