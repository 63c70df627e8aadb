#include "lib/index/schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "index/temp_dir.h"
#include "lib/index/file_search.h"
#include "lib/index/folder_search.h"
#include "lib/index/query_vocabulary.h"
#include "lib/index/recent_files.h"
#include "lib/index/schema_upgrade.h"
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

// The full-text table as every release since the view has declared it.
constexpr Stored kTableThroughView = {"table", "files_fts",
                                      R"sql(CREATE VIRTUAL TABLE files_fts USING fts5(
  search_tokens, content='files_fts_text', content_rowid='id', tokenize='trigram'
))sql"};

// The full-text objects of the release before this one: the table read its text through the
// view, which gave every ASCII path whole.
std::map<std::string, std::string> whole_path_full_text_definitions() {
  return definitions({
      {"view", "files_fts_text",
       R"sql(CREATE VIEW files_fts_text(id, search_tokens) AS SELECT id,
  CASE WHEN search_tokens = '' THEN lower(path) ELSE search_tokens END FROM files)sql"},
      kTableThroughView,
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
  });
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
  CASE WHEN search_tokens = '' THEN lower(path)
    WHEN search_tokens <> '/' THEN search_tokens
    WHEN substr(path, 1, length(source_root) + 1) = source_root || '/'
    THEN lower(substr(path, length(source_root) + 1)) ELSE lower(path) END
  FROM files)sql"},
          kTableThroughView,
          {"trigger", "files_fts_delete",
           R"sql(CREATE TRIGGER files_fts_delete AFTER DELETE ON files BEGIN
  INSERT INTO files_fts(files_fts, rowid, search_tokens) VALUES ('delete', old.id,
    CASE WHEN old.search_tokens = '' THEN lower(old.path)
    WHEN old.search_tokens <> '/' THEN old.search_tokens
    WHEN substr(old.path, 1, length(old.source_root) + 1) = old.source_root || '/'
    THEN lower(substr(old.path, length(old.source_root) + 1)) ELSE lower(old.path) END);
END)sql"},
          {"trigger", "files_fts_insert",
           R"sql(CREATE TRIGGER files_fts_insert AFTER INSERT ON files BEGIN
  INSERT INTO files_fts(rowid, search_tokens) VALUES (new.id,
    CASE WHEN new.search_tokens = '' THEN lower(new.path)
    WHEN new.search_tokens <> '/' THEN new.search_tokens
    WHEN substr(new.path, 1, length(new.source_root) + 1) = new.source_root || '/'
    THEN lower(substr(new.path, length(new.source_root) + 1)) ELSE lower(new.path) END);
END)sql"},
          {"trigger", "files_fts_update",
           R"sql(CREATE TRIGGER files_fts_update AFTER UPDATE OF path, search_tokens, source_root ON files BEGIN
  INSERT INTO files_fts(files_fts, rowid, search_tokens) VALUES ('delete', old.id,
    CASE WHEN old.search_tokens = '' THEN lower(old.path)
    WHEN old.search_tokens <> '/' THEN old.search_tokens
    WHEN substr(old.path, 1, length(old.source_root) + 1) = old.source_root || '/'
    THEN lower(substr(old.path, length(old.source_root) + 1)) ELSE lower(old.path) END);
  INSERT INTO files_fts(rowid, search_tokens) VALUES (new.id,
    CASE WHEN new.search_tokens = '' THEN lower(new.path)
    WHEN new.search_tokens <> '/' THEN new.search_tokens
    WHEN substr(new.path, 1, length(new.source_root) + 1) = new.source_root || '/'
    THEN lower(substr(new.path, length(new.source_root) + 1)) ELSE lower(new.path) END);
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

int64_t full_text_bytes(Connection& conn) {
  auto bytes = query_int(conn, "SELECT SUM(length(block)) FROM files_fts_data");
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : -1;
}

Status fts_integrity(Connection& conn) {
  return conn.exec("INSERT INTO files_fts(files_fts, rank) VALUES ('integrity-check', 1)");
}

SearchRequest request(std::string keywords, std::vector<std::string> extensions = {},
                      std::optional<std::string> folder = std::nullopt) {
  SearchRequest r;
  r.keywords = std::move(keywords);
  if (!extensions.empty()) r.extensions = std::move(extensions);
  r.folder_path = std::move(folder);
  r.limit = 500;
  return r;
}

// Every row holds what index_file writes for it, no longer the name and path again.
void expect_rows_as_index_file_writes(Connection& conn) {
  auto rows = conn.prepare("SELECT name, path, search_tokens FROM files");
  ASSERT_TRUE(rows.ok());
  ASSERT_TRUE(rows->for_each_row([&] {
                    EXPECT_EQ(rows->column_text(2),
                              search_tokens_text(rows->column_text(0), rows->column_text(1)));
                  })
                  .ok());
}

int64_t rows_of_earlier_form(Connection& conn) {
  int64_t earlier = 0;
  auto rows = conn.prepare("SELECT name, path, search_tokens FROM files");
  EXPECT_TRUE(rows.ok());
  EXPECT_TRUE(rows->for_each_row([&] {
                    if (rows->column_text(2) !=
                        search_tokens_text(rows->column_text(0), rows->column_text(1))) {
                      ++earlier;
                    }
                  })
                  .ok());
  return earlier;
}

// The stored forms an upgrade starts from: the full-text table reading `search_tokens` from
// `files`, which held every row's lower-cased name and path (two releases before), and the
// table reading through the view that indexed every ASCII path whole (the release before).
enum class Form { kReadsFiles, kWholePaths };

// A database of an earlier release, with rows, and the answers its searches gave before any
// upgrade.
class PreviousRelease {
 public:
  static constexpr int64_t kRows = 48;

  explicit PreviousRelease(Form form = Form::kReadsFiles) : form_(form) {}

  // The rows the upgrade rewrites: all of them from two releases before, the ASCII ones from
  // the release before.
  int64_t earlier_rows_after(int64_t id) const {
    return std::count_if(earlier_ids_.begin(), earlier_ids_.end(),
                         [&](int64_t e) { return e > id; });
  }

  void build() {
    auto opened = open_index_connection(database());
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    conn_.emplace(std::move(*opened));
    std::string ddl;
    const auto objects = joined(lasting_definitions(), form_ == Form::kReadsFiles
                                                           ? previous_full_text_definitions()
                                                           : whole_path_full_text_definitions());
    for (const auto& [key, sql] : objects) {
      if (key.starts_with("table")) ddl += sql + ";\n";
    }
    for (const auto& [key, sql] : objects) {
      if (!key.starts_with("table")) ddl += sql + ";\n";
    }
    ASSERT_TRUE(conn().exec(ddl).ok()) << conn().error_message();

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
    auto insert = conn().prepare(
        "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, "
        "indexed_at, source_root, search_tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "'/home/u', ?8)");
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
        ASSERT_TRUE(insert
                        ->bind_optional_int64(
                            5, i % 3 == 0 ? std::nullopt : std::optional<int64_t>(1000 + i))
                        .ok());
        ASSERT_TRUE(insert
                        ->bind_optional_int64(
                            6, i % 5 == 0 ? std::nullopt : std::optional<int64_t>(5000 - i))
                        .ok());
        ASSERT_TRUE(insert->bind_int64(7, 10 + i % 7).ok());
        std::string tokens = search_tokens_text(stored_name, path);
        if (form_ == Form::kReadsFiles) {
          tokens = previous_search_tokens(stored_name, path);
        } else if (tokens == kIndexedByRule) {
          tokens.clear();
        }
        ASSERT_TRUE(insert->bind_text(8, tokens).ok());
        ASSERT_TRUE(insert->run().ok());
        ++i;
        if (tokens != search_tokens_text(stored_name, path)) earlier_ids_.push_back(i);
      }
    }
    ASSERT_EQ(i, kRows);
    ASSERT_TRUE(insert_scan_root(conn(), "/home/u", 1).ok());
    before_ = answers(conn(), requests_);
    ASSERT_FALSE(before_.files[0].empty());
    ASSERT_EQ(rows_of_earlier_form(conn()), earlier_rows_after(0));
    ASSERT_GT(earlier_rows_after(0), 0);
  }

  std::string database() { return dir.file("quillo.sqlite"); }
  Connection& conn() { return *conn_; }

  // Searches on `c` answer as they did before the upgrade, and (expect_searches_as_before) the
  // full-text index holds what the table's content gives for every row.
  void expect_searches_as_before(Connection& c) {
    expect_answers_as_before(c);
    EXPECT_TRUE(fts_integrity(c).ok()) << c.error_message();
  }
  void expect_answers_as_before(Connection& c) { EXPECT_EQ(answers(c, requests_), before_); }

  // The schema of a new database, which an upgrade ends with.
  void expect_schema_of_a_new_database(Connection& c) {
    TempDir fresh_dir;
    auto fresh = open_index_connection(fresh_dir.file("quillo.sqlite"));
    ASSERT_TRUE(fresh.ok());
    ASSERT_TRUE(ensure_schema(*fresh).ok());
    EXPECT_EQ(stored_schema(c), stored_schema(*fresh));
  }

  void close() { conn_.reset(); }

  TempDir dir;

 private:
  const Form form_;
  std::vector<int64_t> earlier_ids_;
  std::optional<Connection> conn_;
  // Words in the root's own text, and words that run from it into the paths below, among them.
  const std::vector<SearchRequest> requests_ = {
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
      request("home"),
      request("ome/u"),
      request("/home/u/projects/report"),
      request("u/d tax"),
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
  Answers before_;
};

constexpr Form kForms[] = {Form::kReadsFiles, Form::kWholePaths};

const char* form_label(Form form) {
  return form == Form::kReadsFiles ? "table reading files" : "view indexing whole paths";
}

// The database is upgraded where it lies: ensure_schema only declares the table anew and leaves
// the rows to bounded steps; every search answers exactly as before at every step, and the
// schema ends as that of a new database, with later writes keeping the index in step.
TEST(SchemaUpgrade, GoesInStepsAndSearchesAnswerAlikeAtEveryStep) {
  for (Form form : kForms) {
    SCOPED_TRACE(form_label(form));
    PreviousRelease db(form);
    ASSERT_NO_FATAL_FAILURE(db.build());
    Connection& conn = db.conn();
    auto upgraded = ensure_schema(conn);
    ASSERT_TRUE(upgraded.ok()) << upgraded.error_text();
    EXPECT_EQ(rows_of_earlier_form(conn), db.earlier_rows_after(0));
    EXPECT_TRUE(*search_tokens_rewrite_pending(conn));
    db.expect_searches_as_before(conn);

    std::vector<int64_t> left;
    while (true) {
      auto more = rewrite_search_tokens_step(conn, 10);
      ASSERT_TRUE(more.ok()) << more.error_text();
      left.push_back(rows_of_earlier_form(conn));
      // The index is checked through the view on this very connection: a row whose
      // search_tokens is now empty would fail against a table still declared as reading `files`.
      db.expect_searches_as_before(conn);
      if (!*more) break;
    }
    // 48 rows, at most 10 a step, then steps that merge the full-text index.
    ASSERT_GE(left.size(), 5u);
    EXPECT_EQ(std::vector<int64_t>(left.begin(), left.begin() + 5),
              (std::vector<int64_t>{db.earlier_rows_after(10), db.earlier_rows_after(20),
                                    db.earlier_rows_after(30), db.earlier_rows_after(40), 0}));
    EXPECT_EQ(std::count(left.begin() + 5, left.end(), 0), left.size() - 5);
    EXPECT_FALSE(*search_tokens_rewrite_pending(conn));
    // The old texts' entries are merged away: what is left is the index of the rows as they
    // stand, which an 'optimize' leaves as it is.
    const int64_t upgraded_bytes = full_text_bytes(conn);
    ASSERT_TRUE(conn.exec("INSERT INTO files_fts(files_fts) VALUES ('optimize')").ok());
    EXPECT_EQ(upgraded_bytes, full_text_bytes(conn));
    auto again = rewrite_search_tokens_step(conn, 10);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
    db.expect_schema_of_a_new_database(conn);
    expect_rows_as_index_file_writes(conn);

    // Writes after the upgrade keep the index in step, rows of either stored form alike.
    const std::string root = db.dir.file("data");
    const std::string added = db.dir.write("data/Fresh Ünïcode.pdf", "x");
    ASSERT_TRUE(index_file(conn, added, root).ok());
    ASSERT_TRUE(index_file(conn, db.dir.write("data/plain.txt", "x"), root).ok());
    ASSERT_TRUE(conn.exec("DELETE FROM files WHERE name IN ('notes', 'ΟΔΟΣ σχέδιο.txt')").ok());
    ASSERT_TRUE(conn.exec("UPDATE files SET path = path || '.old' WHERE name = 'TAX.csv'").ok());
    EXPECT_TRUE(fts_integrity(conn).ok());
    auto found = run_file_search(conn, request("ünïcode"));
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].path, platform::lossy_utf8(added));
  }
}

// Rows the commands, a pass or the watcher write, move or delete while the rewrite is under
// way keep the index in step, whether the steps have passed them yet or not.
TEST(SchemaUpgrade, WritesBetweenStepsKeepTheIndexInStep) {
  for (Form form : kForms) {
    SCOPED_TRACE(form_label(form));
    PreviousRelease db(form);
    ASSERT_NO_FATAL_FAILURE(db.build());
    Connection& conn = db.conn();
    ASSERT_TRUE(ensure_schema(conn).ok());
    ASSERT_TRUE(*rewrite_search_tokens_step(conn, 20));
    const std::string root = db.dir.file("data");
    ASSERT_TRUE(index_file(conn, db.dir.write("data/Between Steps ü.txt", "x"), root).ok());
    // Ids 5 and 30 lie on either side of the step's end; so do the rows moved.
    ASSERT_TRUE(conn.exec("DELETE FROM files WHERE id IN (5, 30)").ok());
    ASSERT_TRUE(conn.exec("UPDATE files SET path = path || '.old' WHERE id IN (6, 31)").ok());
    EXPECT_TRUE(fts_integrity(conn).ok());
    ASSERT_TRUE(rewrite_search_tokens(conn, 20, [] { return Status{}; }).ok());
    EXPECT_TRUE(fts_integrity(conn).ok());
    expect_rows_as_index_file_writes(conn);
    auto found = run_file_search(conn, request("between steps"));
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->size(), 1u);
    auto moved = run_file_search(conn, request(".old"));
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved->size(), 2u);
  }
}

// An upgrade cut short (the process stopped between steps, or a step failing half way, as a
// crash inside it leaves it) goes on at the next start from where it stopped, the searches
// answering as before meanwhile.
TEST(SchemaUpgrade, CutShortGoesOnAtTheNextStart) {
  struct Case {
    const char* label;
    std::string fault;  // a temporary trigger that refuses a write of the next step
  };
  const Case cases[] = {
      {"stopped between steps", ""},
      {"a step fails half way",
       "CREATE TEMP TRIGGER refuse AFTER UPDATE OF search_tokens ON files WHEN new.id > 25 "
       "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"},
  };
  for (Form form : kForms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", " + form_label(form));
      PreviousRelease db(form);
      ASSERT_NO_FATAL_FAILURE(db.build());
      ASSERT_TRUE(ensure_schema(db.conn()).ok());
      for (int i = 0; i < 2; ++i) ASSERT_TRUE(*rewrite_search_tokens_step(db.conn(), 10));
      const int64_t left = rows_of_earlier_form(db.conn());
      EXPECT_EQ(left, db.earlier_rows_after(20));
      if (!c.fault.empty()) {
        ASSERT_TRUE(db.conn().exec(c.fault).ok());
        auto failed = rewrite_search_tokens_step(db.conn(), 10);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error_text(), "refused by test");
        EXPECT_FALSE(db.conn().in_transaction());
        EXPECT_EQ(rows_of_earlier_form(db.conn()), left);  // the failed step wrote nothing
      }
      db.close();

      auto restarted = open_index_connection(db.database());
      ASSERT_TRUE(restarted.ok());
      ASSERT_TRUE(ensure_schema(*restarted).ok());
      EXPECT_TRUE(*search_tokens_rewrite_pending(*restarted));
      EXPECT_EQ(rows_of_earlier_form(*restarted), left);
      db.expect_searches_as_before(*restarted);
      // It goes on from the row it stopped at: the 28 rows left take three steps (the merge of
      // the index follows them).
      std::vector<int64_t> left_after_steps;
      const auto count_step = [&] {
        left_after_steps.push_back(rows_of_earlier_form(*restarted));
        return Status{};
      };
      ASSERT_TRUE(rewrite_search_tokens(*restarted, 10, count_step).ok());
      ASSERT_GE(left_after_steps.size(), 3u);
      EXPECT_EQ(std::vector<int64_t>(left_after_steps.begin(), left_after_steps.begin() + 3),
                (std::vector<int64_t>{db.earlier_rows_after(30), db.earlier_rows_after(40), 0}));
      db.expect_searches_as_before(*restarted);
      db.expect_schema_of_a_new_database(*restarted);
      expect_rows_as_index_file_writes(*restarted);
    }
  }
}

// A second process (the assistant server) opening the database during the upgrade, even while
// a step holds the write lock, makes nothing again and answers as before; a connection that
// read the schema before the table was declared anew reads the new declaration; steps taken
// by two processes in turns end the rewrite as one would.
TEST(SchemaUpgrade, AnotherProcessDuringTheUpgradeAnswersAsBefore) {
  for (Form form : kForms) {
    SCOPED_TRACE(form_label(form));
    PreviousRelease db(form);
    ASSERT_NO_FATAL_FAILURE(db.build());
    auto early = open_index_connection(db.database());
    ASSERT_TRUE(early.ok());
    db.expect_searches_as_before(*early);  // reads the table as declared before

    ASSERT_TRUE(ensure_schema(db.conn()).ok());
    ASSERT_TRUE(*rewrite_search_tokens_step(db.conn(), 10));
    db.expect_searches_as_before(*early);

    {
      // As a step of the first process does, this one holds the write lock.
      auto step = Transaction::begin(db.conn(), TransactionKind::kImmediate);
      ASSERT_TRUE(step.ok());
      ASSERT_TRUE(db.conn().exec("UPDATE files SET size_bytes = size_bytes WHERE id = 1").ok());
      auto server = open_index_connection(db.database());
      ASSERT_TRUE(server.ok());
      auto made = ensure_schema(*server);
      ASSERT_TRUE(made.ok()) << made.error_text();
      db.expect_answers_as_before(*server);  // the index check writes, so it waits for the lock
      ASSERT_TRUE(step->commit().ok());
    }

    // ensure_schema of a later start of either process changes nothing more.
    const auto schema_during = stored_schema(*early);
    ASSERT_TRUE(ensure_schema(*early).ok());
    EXPECT_EQ(stored_schema(*early), schema_during);

    for (bool more = true; more;) {
      auto a = rewrite_search_tokens_step(*early, 7);
      ASSERT_TRUE(a.ok()) << a.error_text();
      auto b = rewrite_search_tokens_step(db.conn(), 7);
      ASSERT_TRUE(b.ok()) << b.error_text();
      more = *a && *b;
    }
    EXPECT_FALSE(*search_tokens_rewrite_pending(*early));
    db.expect_searches_as_before(*early);
    db.expect_searches_as_before(db.conn());
    db.expect_schema_of_a_new_database(*early);
    expect_rows_as_index_file_writes(*early);
  }
}

}  // namespace
}  // namespace quillo::index
