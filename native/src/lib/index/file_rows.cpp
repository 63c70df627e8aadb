/*
 * Turns a path and its metadata into a row of the files table and reads such rows back. On the way
 * in, the texts are derived from the path, bound to parameters 1 to 7, and completed with the
 * index time and source root before the insert runs. On the way out, strict column readers rebuild
 * records, so a wrong storage class surfaces as an error. Statements come from the connection's
 * cache and go back to it on every return, and no transaction is opened here.
 */
#include "lib/index/file_rows.h"

#include <algorithm>
#include <utility>

#include "lib/index/query_vocabulary.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::index {

// Empty when the path has no last component or the name is not valid UTF-8; unlike the path, the
// name is not stored in a lossy form.
std::string file_name_text(std::string_view path) {
  const auto name = platform::last_component(path);
  if (!name || !platform::is_valid_utf8(*name)) return {};
  return std::string(*name);
}

std::string file_extension_text(std::string_view path) {
  const auto name = platform::last_component(path);
  if (!name) return {};
  const size_t dot = name->rfind('.');
  // A leading dot marks a hidden file, not an extension: ".profile" gives "", while "a.tar.GZ"
  // gives "gz" and "a." gives "".
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name->substr(dot + 1);
  // Only the part after the dot is checked, so a name with invalid bytes before it still keeps its
  // extension.
  if (!platform::is_valid_utf8(ext)) return {};
  return platform::to_lower(ext);
}

FileRow file_row(std::string_view path, const platform::FileMeta& meta) {
  FileRow row;
  row.path = platform::lossy_utf8(path);
  row.name = file_name_text(path);
  row.extension = file_extension_text(path);
  row.search_tokens = search_tokens_text(row.name, row.path);
  row.size_bytes = meta.size_bytes;
  row.created_at = meta.created_at;
  row.modified_at = meta.modified_at;
  return row;
}

namespace {

// True when SQLite's lower() gives exactly what lower_for_search gives: ASCII without a NUL.
bool lowered_alike_by_sqlite(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    // A plain char may be signed, which would make bytes from 0x80 up negative and let them pass
    // the range test.
    const auto byte = static_cast<unsigned char>(c);
    return byte != 0 && byte < 0x80;
  });
}

}  // namespace

std::string search_tokens_text(std::string_view name, std::string_view path_text) {
  std::string lower_path = lower_for_search(path_text);
  const std::string lower_name = lower_for_search(name);
  // A search word holds no blank, so it occurs in "name path" exactly when it occurs in the
  // name or in the path; a name that the path holds adds nothing to what the path matches.
  const bool name_in_path = lower_path.find(lower_name) != std::string::npos;
  // The marker replaces the tokens only when both conditions hold: "/d/A.txt" with name "A.txt"
  // gives the marker, while a non-ASCII path gets its lowered text stored. An empty name counts as
  // held by the path.
  if (name_in_path && lowered_alike_by_sqlite(path_text)) return std::string(kIndexedByRule);
  std::string tokens = name_in_path ? std::move(lower_path) : lower_name + " " + lower_path;
  // The full-text tokenizer reads a text only up to a NUL, which would hide the path behind a
  // name holding one; a search word's NUL becomes U+FFFD the same way.
  for (size_t at = tokens.find('\0'); at != std::string::npos; at = tokens.find('\0', at)) {
    tokens.replace(at, 1, "\xEF\xBF\xBD");
  }
  return tokens;
}

Status index_file(Connection& conn, std::string_view path, std::string_view source_root,
                  const platform::Clock& clock) {
  // A failed metadata read returns before any statement is prepared, leaving the table as it was.
  auto meta = platform::read_file_meta(path);
  if (!meta.ok()) return meta.error();
  return index_file_with_meta(conn, path, *meta, source_root, clock);
}

Status index_file_with_meta(Connection& conn, std::string_view path, const platform::FileMeta& meta,
                            std::string_view source_root, const platform::Clock& clock) {
  const FileRow row = file_row(path, meta);

  // Built once and reused, so each call asks the cache for the same SQL text. The column list must
  // keep the order in which bind_file_row numbers its values.
  static const std::string kUpsert =
      "INSERT INTO files (" + std::string(kFileRowColumns) +
      ", indexed_at, source_root) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)" +
      std::string(kFileRowUpsert);
  auto stmt = conn.prepare_cached(kUpsert);
  if (!stmt.ok()) return stmt.error();
  if (Status s = bind_file_row(*stmt, row); !s.ok()) return s;
  if (Status s = stmt->bind_int64(8, clock.now_unix()); !s.ok()) return s;
  if (Status s = stmt->bind_text(9, source_root); !s.ok()) return s;
  return stmt->run();
}

// Fills ?1 to ?7 only; the caller binds whatever else its statement has. All seven binds run
// before the loop looks at them, and the first failure in parameter order is returned.
Status bind_file_row(Statement& stmt, const FileRow& row) {
  for (const Status& s :
       {stmt.bind_text(1, row.path), stmt.bind_text(2, row.name), stmt.bind_text(3, row.extension),
        stmt.bind_int64(4, row.size_bytes), stmt.bind_optional_int64(5, row.created_at),
        stmt.bind_optional_int64(6, row.modified_at), stmt.bind_text(7, row.search_tokens)}) {
    if (!s.ok()) return s;
  }
  return {};
}

// Succeeds also when no row has this path.
Status delete_file_row(Connection& conn, std::string_view path) {
  auto stmt = conn.prepare_cached("DELETE FROM files WHERE path = ?1");
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, path); !s.ok()) return s;
  return stmt->run();
}

// The query must select id, path, name, extension, size, created, modified, indexed time and
// source root in this order. Only the created and modified times may be NULL; a NULL elsewhere
// fails the read.
Result<FileRecord> read_file_record(const Statement& row) {
  FileRecord r;
  auto id = row.read_int64(0);
  if (!id.ok()) return id.error();
  r.id = *id;
  auto path = row.read_text(1);
  if (!path.ok()) return path.error();
  r.path = std::move(*path);
  auto name = row.read_text(2);
  if (!name.ok()) return name.error();
  r.name = std::move(*name);
  auto extension = row.read_text(3);
  if (!extension.ok()) return extension.error();
  r.extension = std::move(*extension);
  auto size = row.read_int64(4);
  if (!size.ok()) return size.error();
  r.size_bytes = *size;
  auto created = row.read_optional_int64(5);
  if (!created.ok()) return created.error();
  r.created_at = *created;
  auto modified = row.read_optional_int64(6);
  if (!modified.ok()) return modified.error();
  r.modified_at = *modified;
  auto indexed = row.read_int64(7);
  if (!indexed.ok()) return indexed.error();
  r.indexed_at = *indexed;
  auto root = row.read_text(8);
  if (!root.ok()) return root.error();
  r.source_root = std::move(*root);
  return r;
}

// One unreadable row fails the whole call, and the rows read before it are dropped.
Result<std::vector<FileRecord>> read_file_records(Statement& stmt) {
  return stmt.read_rows(read_file_record);
}

Result<KnownFiles> read_known_files(Connection& conn, std::string_view source_root) {
  auto stmt =
      conn.prepare_cached("SELECT path, modified_at, size_bytes FROM files WHERE source_root = ?1");
  if (!stmt.ok()) return stmt.error();
  if (auto s = stmt->bind_text(1, source_root); !s.ok()) return s.error();
  KnownFiles known;
  Status read = stmt->for_each_row([&]() -> Status {
    // This view dies at the next step, so the entry is appended within the same callback.
    auto path = stmt->read_text_view(0);
    if (!path.ok()) return path.error();
    auto modified = stmt->read_optional_int64(1);
    if (!modified.ok()) return modified.error();
    auto size = stmt->read_int64(2);
    if (!size.ok()) return size.error();
    known.append(*path, KnownFile{*modified, *size});
    return {};
  });
  if (!read.ok()) return read.error();
  known.finish_appending();  // here, on the reading thread, rather than at the first lookup
  return known;
}

}  // namespace quillo::index
