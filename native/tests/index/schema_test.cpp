#include "lib/index/schema.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "index/temp_dir.h"
#include "lib/index/file_search.h"
#include "lib/index/folder_search.h"
#include "lib/index/query_vocabulary.h"
#include "lib/index/store.h"
#include "lib/platform/unicode.h"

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

struct Stored {
  const char* type;
  const char* name;
  const char* sql;
};

std::map<std::string, std::string> definitions(std::initializer_list<Stored> objects) {
  std::map<std::string, std::string> out;
  for (const Stored& s : objects) out[std::string(s.type) + " " + s.name] = s.sql;
  return out;
}

// What every release so far has made alike: the roots, `files`, the history tables and the
// indexes on `files`.
std::map<std::string, std::string> lasting_definitions() {
  return definitions({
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
  });
}

// The full-text objects of the release before: the table read `search_tokens` from `files`,
// which held the lower-cased name and path of every row.
std::map<std::string, std::string> previous_full_text_definitions() {
  return definitions({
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
  });
}

std::map<std::string, std::string> joined(std::map<std::string, std::string> a,
                                          const std::map<std::string, std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// A database written by an earlier release keeps its objects: ensure_schema makes only what is
// missing (and replaces what it names as replaced), so a new database must get the very
// definitions the stored ones have, or the two would search and sort differently.
TEST(Schema, NewDatabaseGetsTheDefinitionsThatStoredDatabasesHold) {
  const auto expected = joined(
      lasting_definitions(),
      definitions({
          {"view", "files_fts_text",
           R"sql(CREATE VIEW files_fts_text(id, search_tokens) AS SELECT id,
  CASE WHEN search_tokens = '' THEN lower(path) ELSE search_tokens END FROM files)sql"},
          {"table", "files_fts", R"sql(CREATE VIRTUAL TABLE files_fts USING fts5(
  search_tokens, content='files_fts_text', content_rowid='id', tokenize='trigram'
))sql"},
          {"trigger", "files_fts_delete",
           R"sql(CREATE TRIGGER files_fts_delete AFTER DELETE ON files BEGIN
  INSERT INTO files_fts(files_fts, rowid, search_tokens) VALUES ('delete', old.id,
    CASE WHEN old.search_tokens = '' THEN lower(old.path) ELSE old.search_tokens END);
END)sql"},
          {"trigger", "files_fts_insert",
           R"sql(CREATE TRIGGER files_fts_insert AFTER INSERT ON files BEGIN
  INSERT INTO files_fts(rowid, search_tokens) VALUES (new.id,
    CASE WHEN new.search_tokens = '' THEN lower(new.path) ELSE new.search_tokens END);
END)sql"},
          {"trigger", "files_fts_update",
           R"sql(CREATE TRIGGER files_fts_update AFTER UPDATE OF path, search_tokens ON files BEGIN
  INSERT INTO files_fts(files_fts, rowid, search_tokens) VALUES ('delete', old.id,
    CASE WHEN old.search_tokens = '' THEN lower(old.path) ELSE old.search_tokens END);
  INSERT INTO files_fts(rowid, search_tokens) VALUES (new.id,
    CASE WHEN new.search_tokens = '' THEN lower(new.path) ELSE new.search_tokens END);
END)sql"},
      }));

  TempDir dir;
  auto conn = open_index_connection(dir.file("quillo.sqlite"));
  ASSERT_TRUE(conn.ok()) << conn.error_text();
  ASSERT_TRUE(ensure_schema(*conn).ok());
  EXPECT_EQ(stored_schema(*conn), expected);
}

// The search_tokens the release before wrote for every row.
std::string previous_search_tokens(std::string_view name, std::string_view path) {
  std::string tokens = lower_for_search(name) + " " + lower_for_search(path);
  for (size_t at = tokens.find('\0'); at != std::string::npos; at = tokens.find('\0', at)) {
    tokens.replace(at, 1, "\xEF\xBF\xBD");
  }
  return tokens;
}

struct Answers {
  std::vector<std::vector<FileRecord>> files;
  std::vector<std::vector<FolderRecord>> folders;
  std::vector<FileRecord> recent;
  bool operator==(const Answers&) const = default;
};

Answers answers(Connection& conn, const std::vector<SearchRequest>& requests) {
  Answers out;
  for (const SearchRequest& request : requests) {
    auto files = run_file_search(conn, request);
    EXPECT_TRUE(files.ok()) << files.error_text();
    out.files.push_back(files.ok() ? *files : std::vector<FileRecord>{});
    auto folders = run_folder_search(conn, request);
    EXPECT_TRUE(folders.ok()) << folders.error_text();
    out.folders.push_back(folders.ok() ? *folders : std::vector<FolderRecord>{});
  }
  auto recent = query_recent_files(conn, 500, std::nullopt);
  EXPECT_TRUE(recent.ok()) << recent.error_text();
  if (recent.ok()) out.recent = *recent;
  return out;
}

Status fts_integrity(Connection& conn) {
  return conn.exec("INSERT INTO files_fts(files_fts, rank) VALUES ('integrity-check', 1)");
}

// A database of the release before, with rows, is upgraded where it lies: every search answers
// exactly as before the upgrade, the schema is that of a new database, and later writes keep the
// full-text index in step.
TEST(Schema, StoredDatabaseOfTheReleaseBeforeIsUpgradedAndSearchesAlike) {
  TempDir dir;
  auto conn = open_index_connection(dir.file("quillo.sqlite"));
  ASSERT_TRUE(conn.ok()) << conn.error_text();
  std::string ddl;
  for (const auto& [key, sql] : joined(lasting_definitions(), previous_full_text_definitions())) {
    if (key.starts_with("table")) ddl += sql + ";\n";
  }
  for (const auto& [key, sql] : joined(lasting_definitions(), previous_full_text_definitions())) {
    if (!key.starts_with("table")) ddl += sql + ";\n";
  }
  ASSERT_TRUE(conn->exec(ddl).ok()) << conn->error_message();

  // Names whose lower-casing depends on more than ASCII (a final sigma, a capital I with a
  // dot, a sharp s), a name that is not valid UTF-8 (stored empty), words that run across a
  // separator, and plain ASCII folders and names in mixed case.
  const std::vector<std::string> names = {"Tax Return 2023.PDF",
                                          "ΟΔΟΣ σχέδιο.txt",
                                          "İstanbul gezisi.md",
                                          "Straße Plan.docx",
                                          "report_final.xlsx",
                                          "notes",
                                          "Caf\xFF.txt",
                                          "a.b",
                                          "TAX.csv",
                                          "2023 summary.md",
                                          "Σ.txt",
                                          "mixedCASE Report.pdf"};
  const std::vector<std::string> folders = {"/home/u/Docs/Tax 2023", "/home/u/Docs/ΑΡΧΕΙΟ",
                                            "/home/u/Projects/report", "/home/u/İzmir/notes"};
  auto insert = conn->prepare(
      "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, "
      "indexed_at, source_root, search_tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '/home/u', "
      "?8)");
  ASSERT_TRUE(insert.ok()) << insert.error_text();
  int64_t i = 0;
  for (const std::string& folder : folders) {
    for (const std::string& name : names) {
      const std::string raw = folder + "/" + name;
      const std::string path = platform::lossy_utf8(raw);
      const std::string stored_name = file_name_text(raw);
      insert->reset();
      ASSERT_TRUE(insert->bind_text(1, path).ok());
      ASSERT_TRUE(insert->bind_text(2, stored_name).ok());
      ASSERT_TRUE(insert->bind_text(3, file_extension_text(raw)).ok());
      ASSERT_TRUE(insert->bind_int64(4, 100 + i).ok());
      ASSERT_TRUE(
          insert
              ->bind_optional_int64(5, i % 3 == 0 ? std::nullopt : std::optional<int64_t>(1000 + i))
              .ok());
      ASSERT_TRUE(
          insert
              ->bind_optional_int64(6, i % 5 == 0 ? std::nullopt : std::optional<int64_t>(5000 - i))
              .ok());
      ASSERT_TRUE(insert->bind_int64(7, 10 + i % 7).ok());
      ASSERT_TRUE(insert->bind_text(8, previous_search_tokens(stored_name, path)).ok());
      ASSERT_TRUE(insert->run().ok());
      ++i;
    }
  }
  ASSERT_TRUE(insert_scan_root(*conn, "/home/u", 1).ok());

  const auto request = [](std::string keywords, std::vector<std::string> extensions = {},
                          std::optional<std::string> folder = std::nullopt) {
    SearchRequest r;
    r.keywords = std::move(keywords);
    if (!extensions.empty()) r.extensions = std::move(extensions);
    r.folder_path = std::move(folder);
    r.limit = 500;
    return r;
  };
  const std::vector<SearchRequest> requests = {
      request("tax"),
      request("TAX 2023"),
      request("οδος"),
      request("ΟΔΟΣ"),
      request("σχέδιο"),
      request("istanbul"),
      request("İzmir notes"),
      request("straße"),
      request("strasse"),
      request("report"),
      request("docs/tax"),
      request("2023/tax"),
      request("u/docs"),
      request(".pdf"),
      request("txt", {"md"}),
      request("caf"),
      request("σ.txt"),
      request("ab"),
      request("a.b"),
      request("mixedcase report"),
      request("", {"pdf", "csv"}),
      request("report", {}, "/home/u/Projects"),
      request("αρχειο summary"),
  };
  const Answers before = answers(*conn, requests);
  ASSERT_FALSE(before.files[0].empty());

  auto upgraded = ensure_schema(*conn);
  ASSERT_TRUE(upgraded.ok()) << upgraded.error_text();

  TempDir fresh_dir;
  auto fresh = open_index_connection(fresh_dir.file("quillo.sqlite"));
  ASSERT_TRUE(fresh.ok());
  ASSERT_TRUE(ensure_schema(*fresh).ok());
  EXPECT_EQ(stored_schema(*conn), stored_schema(*fresh));
  EXPECT_TRUE(fts_integrity(*conn).ok());
  EXPECT_EQ(answers(*conn, requests), before);
  // Each row now holds what index_file writes for it, no longer the name and path again.
  auto rows = conn->prepare("SELECT name, path, search_tokens FROM files");
  ASSERT_TRUE(rows.ok());
  ASSERT_TRUE(rows->for_each_row([&] {
                    EXPECT_EQ(rows->column_text(2),
                              search_tokens_text(rows->column_text(0), rows->column_text(1)));
                  })
                  .ok());

  // Writes after the upgrade keep the index in step, rows of either stored form alike.
  const std::string root = dir.file("data");
  const std::string added = dir.write("data/Fresh Ünïcode.pdf", "x");
  ASSERT_TRUE(index_file(*conn, added, root).ok());
  ASSERT_TRUE(index_file(*conn, dir.write("data/plain.txt", "x"), root).ok());
  ASSERT_TRUE(conn->exec("DELETE FROM files WHERE name IN ('notes', 'ΟΔΟΣ σχέδιο.txt')").ok());
  ASSERT_TRUE(conn->exec("UPDATE files SET path = path || '.old' WHERE name = 'TAX.csv'").ok());
  EXPECT_TRUE(fts_integrity(*conn).ok());
  auto found = run_file_search(*conn, request("ünïcode"));
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].path, platform::lossy_utf8(added));
}

}  // namespace
}  // namespace quillo::index
