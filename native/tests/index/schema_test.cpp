#include "lib/index/schema.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "index/temp_dir.h"
#include "lib/index/store.h"

namespace quillo::index {
namespace {

using quillo::testing::TempDir;

// "type name" -> the statement the database keeps, for every object of the schema (the
// full-text table's own tables and SQLite's are left out).
std::map<std::string, std::string> stored_schema(Connection& conn) {
  std::map<std::string, std::string> objects;
  auto stmt = conn.prepare(
      "SELECT type || ' ' || name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite!_%' "
      "ESCAPE '!' AND name NOT IN ('files_fts_config', 'files_fts_data', 'files_fts_docsize', "
      "'files_fts_idx')");
  EXPECT_TRUE(stmt.ok()) << stmt.error_text();
  while (*stmt->step()) objects[stmt->column_text(0)] = stmt->column_text(1);
  return objects;
}

// A database written by an earlier release keeps its objects: ensure_schema makes only what is
// missing, so a new database must get the very definitions the stored ones have, or the two
// would search and sort differently.
TEST(Schema, NewDatabaseGetsTheDefinitionsThatStoredDatabasesHold) {
  struct Stored {
    const char* type;
    const char* name;
    const char* sql;
  };
  const Stored stored[] = {
      {"table", "files", R"sql(CREATE TABLE files (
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
))sql"},
      {"table", "files_fts", R"sql(CREATE VIRTUAL TABLE files_fts USING fts5(
  search_tokens, content='files', content_rowid='id', tokenize='trigram'
))sql"},
      {"trigger", "files_fts_delete",
       R"sql(CREATE TRIGGER files_fts_delete AFTER DELETE ON files BEGIN
  INSERT INTO files_fts(files_fts, rowid, search_tokens) VALUES ('delete', old.id, old.search_tokens);
END)sql"},
      {"trigger", "files_fts_insert",
       R"sql(CREATE TRIGGER files_fts_insert AFTER INSERT ON files BEGIN
  INSERT INTO files_fts(rowid, search_tokens) VALUES (new.id, new.search_tokens);
END)sql"},
      {"trigger", "files_fts_update",
       R"sql(CREATE TRIGGER files_fts_update AFTER UPDATE OF search_tokens ON files BEGIN
  INSERT INTO files_fts(files_fts, rowid, search_tokens) VALUES ('delete', old.id, old.search_tokens);
  INSERT INTO files_fts(rowid, search_tokens) VALUES (new.id, new.search_tokens);
END)sql"},
      {"index", "idx_files_extension",
       R"sql(CREATE INDEX idx_files_extension ON files(extension))sql"},
      {"index", "idx_files_extension_recency_name",
       R"sql(CREATE INDEX idx_files_extension_recency_name ON files(extension, COALESCE(modified_at, created_at, indexed_at), modified_at, created_at, name))sql"},
      {"index", "idx_files_modified",
       R"sql(CREATE INDEX idx_files_modified ON files(modified_at DESC))sql"},
      {"index", "idx_files_name_nocase",
       R"sql(CREATE INDEX idx_files_name_nocase ON files(name COLLATE NOCASE))sql"},
      {"index", "idx_files_recency_name",
       R"sql(CREATE INDEX idx_files_recency_name ON files(COALESCE(modified_at, created_at, indexed_at), modified_at, created_at, name))sql"},
      {"index", "idx_files_source_root",
       R"sql(CREATE INDEX idx_files_source_root ON files(source_root))sql"},
      {"table", "organization_action_files", R"sql(CREATE TABLE organization_action_files (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  action_id INTEGER NOT NULL,
  original_path TEXT NOT NULL,
  new_path TEXT NOT NULL,
  FOREIGN KEY(action_id) REFERENCES organization_actions(id)
))sql"},
      {"table", "organization_actions", R"sql(CREATE TABLE organization_actions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  action_type TEXT NOT NULL,
  title TEXT NOT NULL,
  remark TEXT,
  created_at INTEGER NOT NULL,
  reverted_at INTEGER
))sql"},
      {"table", "scan_roots", R"sql(CREATE TABLE scan_roots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL UNIQUE,
  added_at INTEGER NOT NULL
))sql"},
  };
  std::map<std::string, std::string> expected;
  for (const Stored& s : stored) expected[std::string(s.type) + " " + s.name] = s.sql;

  TempDir dir;
  auto conn = open_index_connection(dir.file("quillo.sqlite"));
  ASSERT_TRUE(conn.ok()) << conn.error_text();
  ASSERT_TRUE(ensure_schema(*conn).ok());
  EXPECT_EQ(stored_schema(*conn), expected);
}

}  // namespace
}  // namespace quillo::index
