#include "lib/index/schema.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

namespace quillo::index {
namespace {

using enum SchemaKind;

// The text the full-text table indexes for a row, written over the columns of `row` ("new.",
// "old." or none). `search_tokens` says which text: "/" (an ASCII path, as index_file writes
// it) indexes the path below its root, lower-cased by SQLite's own ASCII rule, since the
// root's text is the same in every row of the root and a search finds it from the root
// instead; "" (an ASCII path as releases before wrote it) indexes the whole path lower-cased;
// any other text (a path beyond ASCII) is indexed as it stands. A path not below its root is
// indexed whole. The rule is SQLite's built-in one, the same in every release, so a delete
// always hands the index the text it was given.
std::string full_text_of(std::string_view row) {
  std::string sql =
      "CASE WHEN @search_tokens = '' THEN lower(@path)\n"
      "    WHEN @search_tokens <> '/' THEN @search_tokens\n"
      "    WHEN substr(@path, 1, length(@source_root) + 1) = @source_root || '/'\n"
      "    THEN lower(substr(@path, length(@source_root) + 1)) ELSE lower(@path) END";
  for (size_t at = sql.find('@'); at != std::string::npos; at = sql.find('@', at)) {
    sql.replace(at, 1, row);
    at += row.size();
  }
  return sql;
}

// The table reads the text from this view when it is rebuilt or checked.
const std::string kFullTextView =
    "CREATE VIEW IF NOT EXISTS files_fts_text(id, search_tokens) AS SELECT id,\n  " +
    full_text_of("") + "\n  FROM files;";
const std::string kFullTextInsert =
    "CREATE TRIGGER IF NOT EXISTS files_fts_insert AFTER INSERT ON files BEGIN\n"
    "  INSERT INTO files_fts(rowid, search_tokens) VALUES (new.id,\n    " +
    full_text_of("new.") + ");\nEND;";
const std::string kFullTextDelete =
    "CREATE TRIGGER IF NOT EXISTS files_fts_delete AFTER DELETE ON files BEGIN\n"
    "  INSERT INTO files_fts(files_fts, rowid, search_tokens) VALUES ('delete', old.id,\n    " +
    full_text_of("old.") + ");\nEND;";
// A changed root changes the text of a row below it, as a changed path does.
const std::string kFullTextUpdate =
    "CREATE TRIGGER IF NOT EXISTS files_fts_update AFTER UPDATE OF path, search_tokens, "
    "source_root ON files BEGIN\n"
    "  INSERT INTO files_fts(files_fts, rowid, search_tokens) VALUES ('delete', old.id,\n    " +
    full_text_of("old.") +
    ");\n"
    "  INSERT INTO files_fts(rowid, search_tokens) VALUES (new.id,\n    " +
    full_text_of("new.") + ");\nEND;";

const std::array kObjects = {
    SchemaObject{kTable, "scan_roots", R"sql(
CREATE TABLE IF NOT EXISTS scan_roots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL UNIQUE,
  added_at INTEGER NOT NULL
);
)sql"},
    SchemaObject{kTable, "files", R"sql(
CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  extension TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at INTEGER,
  modified_at INTEGER,
  indexed_at INTEGER NOT NULL,
  source_root TEXT NOT NULL,
  search_tokens TEXT NOT NULL
);
)sql"},
    SchemaObject{kIndex, "idx_files_modified",
                 "CREATE INDEX IF NOT EXISTS idx_files_modified ON files(modified_at DESC);"},
    SchemaObject{kIndex, "idx_files_extension",
                 "CREATE INDEX IF NOT EXISTS idx_files_extension ON files(extension);"},
    SchemaObject{kIndex, "idx_files_source_root",
                 "CREATE INDEX IF NOT EXISTS idx_files_source_root ON files(source_root);"},
    // The text the full-text table indexes for a row. `search_tokens` says which: "/" (an
    // ASCII path, as index_file writes it) indexes the path below its root, lower-cased by
    // SQLite's own ASCII rule, the root's text being the same in every row of the root and
    // found from the root instead; "" (an ASCII path as releases before wrote it) indexes the
    // whole path lower-cased; any other text (a path beyond ASCII) is indexed as it stands.
    // A path not below its root is indexed whole. The rule is SQLite's built-in one, the same
    // in every release, so a delete always hands the index the text it was given. The table
    // reads the text from this view when it is rebuilt or checked.
    SchemaObject{kView, "files_fts_text", kFullTextView},
    SchemaObject{kTable, "files_fts", R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS files_fts USING fts5(
  search_tokens, content='files_fts_text', content_rowid='id', tokenize='trigram'
);
)sql"},
    SchemaObject{kTrigger, "files_fts_insert", kFullTextInsert},
    SchemaObject{kTrigger, "files_fts_update", kFullTextUpdate},
    SchemaObject{kTable, "organization_actions", R"sql(
CREATE TABLE IF NOT EXISTS organization_actions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  action_type TEXT NOT NULL,
  title TEXT NOT NULL,
  remark TEXT,
  created_at INTEGER NOT NULL,
  reverted_at INTEGER
);
)sql"},
    SchemaObject{kTable, "organization_action_files", R"sql(
CREATE TABLE IF NOT EXISTS organization_action_files (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  action_id INTEGER NOT NULL,
  original_path TEXT NOT NULL,
  new_path TEXT NOT NULL,
  FOREIGN KEY(action_id) REFERENCES organization_actions(id)
);
)sql"},
    SchemaObject{kTrigger, "files_fts_delete", kFullTextDelete},
    // The search indexes let searches read rows in recency order instead of sorting every
    // match. Beside the recency key they hold every column the database half of a search tests
    // and the name, so a walk decides which rows belong to the newest 20000 and ranks most of
    // them without reading the rows themselves; the name without regard to ASCII case finds
    // the rows named exactly like a word.
    SchemaObject{kIndex, "idx_files_recency_name",
                 "CREATE INDEX IF NOT EXISTS idx_files_recency_name"
                 " ON files(COALESCE(modified_at, created_at, indexed_at), modified_at, "
                 "created_at, name);"},
    SchemaObject{kIndex, "idx_files_extension_recency_name",
                 "CREATE INDEX IF NOT EXISTS idx_files_extension_recency_name"
                 " ON files(extension, COALESCE(modified_at, created_at, indexed_at), modified_at,"
                 " created_at, name);"},
    SchemaObject{kIndex, "idx_files_name_nocase",
                 "CREATE INDEX IF NOT EXISTS idx_files_name_nocase ON files(name COLLATE NOCASE);"},
};

const SchemaObject& object_named(std::string_view name) {
  return *std::find_if(kObjects.begin(), kObjects.end(),
                       [&](const SchemaObject& object) { return object.name == name; });
}

}  // namespace

std::span<const SchemaObject> schema_objects() { return kObjects; }

std::span<const SchemaObject> file_indexes() {
  static const std::vector<SchemaObject> indexes = [] {
    std::vector<SchemaObject> out;
    std::copy_if(kObjects.begin(), kObjects.end(), std::back_inserter(out),
                 [](const SchemaObject& object) { return object.kind == kIndex; });
    return out;
  }();
  return indexes;
}

std::string_view fts_delete_trigger_sql() { return object_named("files_fts_delete").sql; }

}  // namespace quillo::index
