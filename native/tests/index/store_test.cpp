#include "lib/index/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>

#include "index/temp_dir.h"
#include "lib/index/query_vocabulary.h"

namespace quillo::index {
namespace {

using quillo::testing::TempDir;

int64_t scalar(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << stmt.error_text();
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  return stmt->column_int64(0);
}

std::string text_of(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << stmt.error_text();
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  return stmt->column_text(0);
}

// Every column of the rows that meet `where`, by id, as one text.
std::string kept_rows(Connection& conn, std::string_view where) {
  return text_of(conn,
                 "SELECT IFNULL(group_concat(id || path || name || modified_at || created_at || "
                 "indexed_at || size_bytes || source_root, ','), '') FROM (SELECT * FROM files "
                 "WHERE " +
                     std::string(where) + " ORDER BY id)");
}

// The full-text index's own check, including its agreement with the `files` rows.
Status fts_integrity(Connection& conn) {
  return conn.exec("INSERT INTO files_fts(files_fts, rank) VALUES ('integrity-check', 1)");
}

int64_t fts_matches(Connection& conn, std::string_view phrase) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH ?1");
  EXPECT_TRUE(stmt.ok());
  EXPECT_TRUE(stmt->bind_text(1, phrase).ok());
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << (row.ok() ? "" : row.error_text());
  return stmt->column_int64(0);
}

std::set<std::string> schema_names(Connection& conn) {
  std::set<std::string> names;
  auto stmt = conn.prepare("SELECT type || ':' || name FROM sqlite_master");
  while (*stmt->step()) names.insert(stmt->column_text(0));
  return names;
}

std::string schema_sql(Connection& conn) {
  std::string all;
  auto stmt =
      conn.prepare("SELECT name || '=' || IFNULL(sql, '') FROM sqlite_master ORDER BY name");
  while (*stmt->step()) all += stmt->column_text(0) + "\n";
  return all;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void set_times(const std::string& path, int64_t mtime) {
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Numbers the transactions that commit on a connection and notes, for every row deleted from
// `files` on it, the transaction it went in: the write steps of a removal as they happened.
// `also` runs inside the delete trigger after the note, with the notes so far in temp.deleted_in.
class DeleteLog {
 public:
  // Notes the rows of `event` (a delete, or an update of some columns) on `files`.
  explicit DeleteLog(Connection& conn, std::string_view also = "",
                     std::string_view event = "DELETE")
      : conn_(conn) {
    sqlite3_commit_hook(
        conn.raw(),
        [](void* count) {
          ++*static_cast<int64_t*>(count);
          return 0;
        },
        &commits_);
    EXPECT_EQ(sqlite3_create_function(
                  conn.raw(), "commit_count", 0, SQLITE_UTF8, &commits_,
                  [](sqlite3_context* ctx, int, sqlite3_value**) {
                    sqlite3_result_int64(ctx, *static_cast<int64_t*>(sqlite3_user_data(ctx)));
                  },
                  nullptr, nullptr),
              SQLITE_OK);
    const Status made = conn.exec(
        "CREATE TEMP TABLE deleted_in (txn INTEGER); "
        "CREATE TEMP TRIGGER note_delete AFTER " +
        std::string(event) +
        " ON main.files BEGIN "
        "INSERT INTO deleted_in VALUES (commit_count()); " +
        std::string(also) + " END");
    EXPECT_TRUE(made.ok()) << made.error_text();
  }
  ~DeleteLog() {
    sqlite3_commit_hook(conn_.raw(), nullptr, nullptr);
    (void)conn_.exec("DROP TRIGGER temp.note_delete; DROP TABLE temp.deleted_in");
  }
  // The rows deleted by each transaction that deleted any, in commit order.
  std::vector<int64_t> per_transaction() {
    std::vector<int64_t> counts;
    auto stmt = conn_.prepare("SELECT COUNT(*) FROM temp.deleted_in GROUP BY txn ORDER BY txn");
    EXPECT_TRUE(stmt.ok());
    while (*stmt->step()) counts.push_back(stmt->column_int64(0));
    return counts;
  }

 private:
  Connection& conn_;
  int64_t commits_ = 0;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_index_connection(dir_.file("quillo.sqlite"));
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    conn_.emplace(std::move(*opened));
    ASSERT_TRUE(ensure_schema(*conn_).ok());
  }
  Connection& conn() { return *conn_; }

  // A files row written directly, for the cases no real file can produce.
  void put_row(std::string_view path, std::string_view name, std::string_view ext,
               std::string_view root, std::optional<int64_t> modified = std::nullopt,
               std::optional<int64_t> created = std::nullopt, int64_t indexed = 0,
               int64_t size = 0) {
    auto stmt = conn().prepare(
        "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, "
        "indexed_at, source_root, search_tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt->bind_text(9, search_tokens_text(name, path)).ok());
    ASSERT_TRUE(stmt->bind_text(1, path).ok());
    ASSERT_TRUE(stmt->bind_text(2, name).ok());
    ASSERT_TRUE(stmt->bind_text(3, ext).ok());
    ASSERT_TRUE(stmt->bind_int64(4, size).ok());
    ASSERT_TRUE(stmt->bind_optional_int64(5, created).ok());
    ASSERT_TRUE(stmt->bind_optional_int64(6, modified).ok());
    ASSERT_TRUE(stmt->bind_int64(7, indexed).ok());
    ASSERT_TRUE(stmt->bind_text(8, root).ok());
    auto done = stmt->run();
    ASSERT_TRUE(done.ok()) << done.error_text();
  }

  // Only the roots "/gone" and "/kept", with `going` and `staying` rows; answers kept_rows of
  // "/kept".
  std::string fill_gone_and_kept(int going, int staying) {
    EXPECT_TRUE(conn().exec("DELETE FROM files; DELETE FROM scan_roots").ok());
    EXPECT_TRUE(insert_scan_root(conn(), "/gone", 1).ok());
    EXPECT_TRUE(insert_scan_root(conn(), "/kept", 2).ok());
    for (int i = 0; i < going; ++i) {
      put_row("/gone/lost" + std::to_string(i) + ".txt", "lost" + std::to_string(i) + ".txt", "txt",
              "/gone");
    }
    for (int i = 0; i < staying; ++i) {
      const std::string name = "kept" + std::to_string(i) + ".txt";
      put_row("/kept/" + name, name, "txt", "/kept", 100 + i, 50, 7, 1000 + i);
    }
    return kept_rows(conn(), "source_root = '/kept'");
  }

  TempDir dir_;
  std::optional<Connection> conn_;
};

TEST(OpenIndexConnection, SettingsAndFailures) {
  TempDir dir;
  auto conn = open_index_connection(dir.file("new.sqlite"));
  ASSERT_TRUE(conn.ok()) << conn.error_text();
  EXPECT_TRUE(std::filesystem::exists(dir.file("new.sqlite")));
  EXPECT_EQ(text_of(*conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(*conn, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(scalar(*conn, "PRAGMA busy_timeout"), 10'000);
  EXPECT_EQ(scalar(*conn, "PRAGMA foreign_keys"), 0);
  EXPECT_EQ(scalar(*conn, "PRAGMA journal_size_limit"), 64 << 20);

  struct Case {
    std::string path;
    std::string error;
  };
  const Case failures[] = {
      {dir.file("missing-folder/quillo.sqlite"), "unable to open database file"},
      {dir.file(std::string("a\0b.sqlite", 10)), "invalid database path: it holds a NUL byte"},
      {dir.file("bad\xFF.sqlite"), "invalid database path: it is not valid UTF-8"},
  };
  for (const auto& c : failures) {
    auto failed = open_index_connection(c.path);
    ASSERT_FALSE(failed.ok()) << c.path;
    EXPECT_EQ(failed.error_text(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
}

// The log of a write stays on disk after the write; the truncating checkpoint empties it once
// no reader needs its pages, and a reader still inside a snapshot keeps it without an error.
TEST(CheckpointTruncate, EmptiesTheLogOnceNoReaderHoldsIt) {
  TempDir dir;
  const std::string db = dir.file("quillo.sqlite");
  auto writer = open_index_connection(db);
  auto reader = open_index_connection(db);
  ASSERT_TRUE(writer.ok() && reader.ok());
  ASSERT_TRUE(writer->exec("CREATE TABLE t (x); INSERT INTO t VALUES (randomblob(100000))").ok());
  const auto log_size = [&] { return std::filesystem::file_size(db + "-wal"); };
  ASSERT_GT(log_size(), 0u);

  ASSERT_TRUE(reader->exec("BEGIN").ok());
  EXPECT_EQ(scalar(*reader, "SELECT COUNT(*) FROM t"), 1);  // the snapshot reads the log
  ASSERT_TRUE(writer->exec("INSERT INTO t VALUES (randomblob(100000))").ok());
  ASSERT_TRUE(writer->exec("PRAGMA busy_timeout = 0").ok());
  EXPECT_TRUE(checkpoint_truncate(*writer).ok());
  EXPECT_GT(log_size(), 0u);
  ASSERT_TRUE(reader->exec("COMMIT").ok());

  EXPECT_TRUE(checkpoint_truncate(*writer).ok());
  EXPECT_EQ(log_size(), 0u);
  EXPECT_EQ(scalar(*reader, "SELECT COUNT(*) FROM t"), 2);
}

TEST_F(StoreTest, SchemaIsCompleteAndEnsuringAgainChangesNothing) {
  const std::set<std::string> expected = {"table:scan_roots",
                                          "table:files",
                                          "index:idx_files_modified",
                                          "index:idx_files_extension",
                                          "index:idx_files_source_root",
                                          "view:files_fts_text",
                                          "table:files_fts",
                                          "trigger:files_fts_insert",
                                          "trigger:files_fts_delete",
                                          "trigger:files_fts_update",
                                          "table:organization_actions",
                                          "table:organization_action_files"};
  const auto names = schema_names(conn());
  for (const auto& name : expected) EXPECT_TRUE(names.count(name)) << name;

  const std::string before = schema_sql(conn());
  ASSERT_TRUE(ensure_schema(conn()).ok());
  EXPECT_EQ(schema_sql(conn()), before);
  EXPECT_TRUE(fts_integrity(conn()).ok());
}

TEST_F(StoreTest, DroppedFileIndexesComeBackAsTheyWere) {
  const std::string full = schema_sql(conn());
  auto dropped = drop_file_indexes(conn());
  ASSERT_TRUE(dropped.ok()) << dropped.error_text();
  std::set<std::string> names;
  for (const auto& index : *dropped) names.emplace(index.name);
  EXPECT_EQ(names,
            (std::set<std::string>{"idx_files_modified", "idx_files_extension",
                                   "idx_files_source_root", "idx_files_recency_name",
                                   "idx_files_extension_recency_name", "idx_files_name_nocase"}));
  // The unique path index, the full-text table and its triggers stay.
  const auto left = schema_names(conn());
  for (const char* kept :
       {"index:sqlite_autoindex_files_1", "table:files_fts", "view:files_fts_text",
        "trigger:files_fts_insert", "trigger:files_fts_update"}) {
    EXPECT_TRUE(left.count(kept)) << kept;
  }
  for (const auto& name : names) EXPECT_FALSE(left.count("index:" + name)) << name;

  ASSERT_TRUE(restore_file_indexes(conn(), *dropped).ok());
  EXPECT_EQ(schema_sql(conn()), full);

  // A start in between has put them back already: restoring finds them and changes nothing.
  dropped = drop_file_indexes(conn());
  ASSERT_TRUE(dropped.ok());
  ASSERT_TRUE(ensure_schema(conn()).ok());
  EXPECT_EQ(schema_sql(conn()), full);
  ASSERT_TRUE(restore_file_indexes(conn(), *dropped).ok());
  EXPECT_EQ(schema_sql(conn()), full);
}

TEST(EnsureSchema, RepairsFullTextIndexOfRowsWrittenWithoutIt) {
  constexpr std::string_view kFilesTable =
      "CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
      "name TEXT NOT NULL, extension TEXT NOT NULL, size_bytes INTEGER NOT NULL, "
      "created_at INTEGER, modified_at INTEGER, indexed_at INTEGER NOT NULL, "
      "source_root TEXT NOT NULL, search_tokens TEXT NOT NULL);";
  constexpr std::string_view kFtsTable =
      "CREATE VIRTUAL TABLE files_fts USING fts5(name, path, content='files', "
      "content_rowid='id', tokenize='trigram');";
  struct Case {
    const char* what;
    std::string setup;
  };
  const Case cases[] = {
      {"rows older than the full-text table", std::string(kFilesTable)},
      {"full-text table present but its triggers missing",
       std::string(kFilesTable) + std::string(kFtsTable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto conn = open_index_connection(dir.file("quillo.sqlite"));
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec(c.setup).ok());
    ASSERT_TRUE(conn->exec("INSERT INTO files (path, name, extension, size_bytes, indexed_at, "
                           "source_root, search_tokens) VALUES "
                           "('/data/Drainage Estimate.xlsx', 'Drainage Estimate.xlsx', 'xlsx', "
                           "10, 1, '/data', ''), "
                           "('/data/notes.txt', 'notes.txt', 'txt', 5, 1, '/data', '')")
                    .ok());

    auto status = ensure_schema(*conn);
    ASSERT_TRUE(status.ok()) << status.error_text();
    EXPECT_EQ(fts_matches(*conn, "\"drainage\""), 1);
    EXPECT_EQ(fts_matches(*conn, "\"drainage\" OR \"notes\""), 2);
    EXPECT_TRUE(fts_integrity(*conn).ok());

    // The triggers now keep the index in step with later writes.
    const std::string file = dir.write("data2/fresh.pdf", "x");
    ASSERT_TRUE(index_file(*conn, file, dir.file("data2")).ok());
    ASSERT_TRUE(conn->exec("DELETE FROM files WHERE path = '/data/notes.txt'").ok());
    ASSERT_TRUE(conn->exec("UPDATE files SET name = 'Runoff.xlsx', search_tokens = "
                           "'runoff.xlsx /data/runoff.xlsx' WHERE id = 1")
                    .ok());
    EXPECT_EQ(fts_matches(*conn, "\"fresh\""), 1);
    EXPECT_EQ(fts_matches(*conn, "\"notes\""), 0);
    EXPECT_EQ(fts_matches(*conn, "\"runoff\""), 1);
    EXPECT_TRUE(fts_integrity(*conn).ok());
  }
}

// A bulk load stopped before its end (the process killed) leaves the full-text index merging
// as a bulk load does; the next start puts SQLite's own setting back.
TEST(EnsureSchema, PutsBackTheMergingABulkLoadLeft) {
  TempDir dir;
  auto conn = open_index_connection(dir.file("quillo.sqlite"));
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(ensure_schema(*conn).ok());
  ASSERT_TRUE(set_full_text_merging(*conn, kBulkFullTextMerging).ok());
  auto left = full_text_merging(*conn);
  ASSERT_TRUE(left.ok()) << left.error_text();
  ASSERT_EQ(*left, kBulkFullTextMerging);
  conn = open_index_connection(dir.file("quillo.sqlite"));
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(ensure_schema(*conn).ok());
  auto back = full_text_merging(*conn);
  ASSERT_TRUE(back.ok()) << back.error_text();
  EXPECT_EQ(*back, kFullTextMerging);
}

TEST(EnsureSchema, BringsAFullTextTableOverRawNamesToTheLowerCasedForm) {
  // A database made when the full-text table indexed name and path as they stand: its rows were
  // found through the tokenizer's own folding, which never meets a fully lower-cased search
  // word for a name holding a capital I with a dot.
  TempDir dir;
  auto conn = open_index_connection(dir.file("quillo.sqlite"));
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec(R"sql(
    CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE,
      name TEXT NOT NULL, extension TEXT NOT NULL, size_bytes INTEGER NOT NULL,
      created_at INTEGER, modified_at INTEGER, indexed_at INTEGER NOT NULL,
      source_root TEXT NOT NULL, search_tokens TEXT NOT NULL);
    CREATE VIRTUAL TABLE files_fts USING fts5(name, path, content='files',
      content_rowid='id', tokenize='trigram');
    CREATE TRIGGER files_fts_insert AFTER INSERT ON files BEGIN
      INSERT INTO files_fts(rowid, name, path) VALUES (new.id, new.name, new.path);
    END;
    CREATE TRIGGER files_fts_delete AFTER DELETE ON files BEGIN
      INSERT INTO files_fts(files_fts, rowid, name, path)
        VALUES ('delete', old.id, old.name, old.path);
    END;
    CREATE TRIGGER files_fts_update AFTER UPDATE OF name, path ON files BEGIN
      INSERT INTO files_fts(files_fts, rowid, name, path)
        VALUES ('delete', old.id, old.name, old.path);
      INSERT INTO files_fts(rowid, name, path) VALUES (new.id, new.name, new.path);
    END;
    INSERT INTO files (path, name, extension, size_bytes, indexed_at, source_root,
      search_tokens) VALUES
      ('/data/İstanbul gezisi.md', 'İstanbul gezisi.md', 'md', 1, 1, '/data',
       'i̇stanbul gezisi.md /data/i̇stanbul gezisi.md'),
      ('/data/Notes.txt', 'Notes.txt', 'txt', 1, 1, '/data', '');
  )sql")
                  .ok());
  const std::string word = "\"" + lower_for_search("İstanbul") + "\"";
  ASSERT_EQ(fts_matches(*conn, word), 0);

  auto status = ensure_schema(*conn);
  ASSERT_TRUE(status.ok()) << status.error_text();
  EXPECT_EQ(fts_matches(*conn, word), 1);
  EXPECT_EQ(fts_matches(*conn, "\"notes.txt\""), 1);  // its missing tokens were written
  EXPECT_EQ(text_of(*conn, "SELECT search_tokens FROM files WHERE name = 'Notes.txt'"),
            kIndexedByRule);
  EXPECT_EQ(text_of(*conn, "SELECT search_tokens FROM files WHERE extension = 'md'"),
            lower_for_search("/data/İstanbul gezisi.md"));
  EXPECT_TRUE(fts_integrity(*conn).ok());
  // The new form stands: ensuring again changes nothing, and writes keep the index in step.
  const std::string before = schema_sql(*conn);
  ASSERT_TRUE(ensure_schema(*conn).ok());
  EXPECT_EQ(schema_sql(*conn), before);
  ASSERT_TRUE(conn->exec("DELETE FROM files WHERE name = 'Notes.txt'").ok());
  EXPECT_EQ(fts_matches(*conn, "\"notes\""), 0);
  EXPECT_TRUE(fts_integrity(*conn).ok());
}

TEST(EnsureSchema, FailsWithTheDatabaseMessage) {
  TempDir dir;
  auto conn = open_index_connection(dir.file("quillo.sqlite"));
  ASSERT_TRUE(conn.ok());
  // A view of that name blocks the table; the batch stops there.
  ASSERT_TRUE(conn->exec("CREATE VIEW files AS SELECT 1 AS id").ok());
  auto status = ensure_schema(*conn);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error_text(), "views may not be indexed");
  EXPECT_TRUE(schema_names(*conn).count("table:scan_roots"));
}

TEST_F(StoreTest, IndexingTwiceKeepsTheRowAndItsFullTextEntry) {
  const std::string root = dir_.file("Data");
  const std::string file = dir_.write("Data/Report.Final.PDF", "first");
  set_times(file, 1'700'000'000);
  platform::ManualClock clock(1'800'000'000);
  ASSERT_TRUE(index_file(conn(), file, root, clock).ok());
  const int64_t id = scalar(conn(), "SELECT id FROM files");

  dir_.write("Data/Report.Final.PDF", "second, longer");
  set_times(file, 1'700'000'500);
  clock.set(1'800'000'100);
  ASSERT_TRUE(index_file(conn(), file, "other root", clock).ok());

  auto rows = query_files_by_paths(conn(), {file});
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  ASSERT_EQ(rows->size(), 1u);
  const FileRecord& r = rows->front();
  EXPECT_EQ(r.id, id);
  EXPECT_EQ(r.name, "Report.Final.PDF");
  EXPECT_EQ(r.extension, "pdf");
  EXPECT_EQ(r.size_bytes, 14);
  EXPECT_EQ(r.modified_at, 1'700'000'500);
  EXPECT_TRUE(r.created_at.has_value());  // ext4 keeps birth times
  EXPECT_EQ(r.indexed_at, 1'800'000'100);
  EXPECT_EQ(r.source_root, "other root");
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM files_fts_docsize"), 1);
  EXPECT_EQ(fts_matches(conn(), "\"report.final\""), 1);
  EXPECT_TRUE(fts_integrity(conn()).ok());
}

TEST_F(StoreTest, StoresTimesBefore1970AsAbsentAndTheEpochAsZero) {
  struct Case {
    int64_t mtime;
    std::optional<int64_t> stored;
  };
  const Case cases[] = {{-315'619'200, std::nullopt}, {-1, std::nullopt}, {0, 0}, {86'400, 86'400}};
  for (const auto& c : cases) {
    const std::string file = dir_.write("t.txt", "x");
    set_times(file, c.mtime);
    ASSERT_TRUE(index_file(conn(), file, "").ok());
    auto rows = query_files_by_paths(conn(), {file});
    ASSERT_TRUE(rows.ok() && rows->size() == 1);
    EXPECT_EQ(rows->front().modified_at, c.stored) << c.mtime;
  }
}

TEST(FileNameText, NamesAndExtensions) {
  struct Case {
    std::string path, name, extension;
  };
  const Case cases[] = {
      {"/d/Report.Final.PDF", "Report.Final.PDF", "pdf"},
      {"/d/archive.tar.gz", "archive.tar.gz", "gz"},
      {"/d/.env", ".env", ""},
      {"/d/.gitignore", ".gitignore", ""},
      {"/d/notes.", "notes.", ""},
      {"/d/README", "README", ""},
      {"/d/..x", "..x", "x"},
      {"/d/photo.JPEG", "photo.JPEG", "jpeg"},
      {"/d/\xCE\xA3\xCE\x97\xCE\xA3.\xCE\x9F\xCE\xA3", "\xCE\xA3\xCE\x97\xCE\xA3.\xCE\x9F\xCE\xA3",
       "\xCE\xBF\xCF\x82"},           // ΣΗΣ.ΟΣ: ext οσ lower-cases to ος
      {"/d/bad\xFF.txt", "", "txt"},  // name not UTF-8, its extension is
      {"/d/bad.\xFFtxt", "", ""},     // extension not UTF-8 either
      {"/d/caf\xC3\xA9.Caf\xC3\x89", "caf\xC3\xA9.Caf\xC3\x89", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_text(c.path), c.name) << c.path;
    EXPECT_EQ(file_extension_text(c.path), c.extension) << c.path;
  }
}

TEST_F(StoreTest, IndexedTextsOfAnInvalidNameAndTheSearchTokens) {
  const std::string root = dir_.file("Data");
  const std::string bad = dir_.write("Data/Sub/Caf\xFF.TXT", "x");
  const std::string good = dir_.write("Data/A.TXT", "x");
  ASSERT_TRUE(index_file(conn(), bad, root).ok());
  ASSERT_TRUE(index_file(conn(), good, root).ok());

  auto rows = query_files_by_paths(conn(), {root + "/Sub/Caf\xEF\xBF\xBD.TXT", good});
  ASSERT_TRUE(rows.ok()) << rows.error_text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, "");
  EXPECT_EQ((*rows)[0].extension, "txt");
  // An ASCII path is indexed below its root as SQLite lower-cases it and stored once; the
  // other's lower-cased path text is kept whole, its name being no part of it.
  EXPECT_EQ(text_of(conn(), "SELECT search_tokens FROM files WHERE name = 'A.TXT'"),
            kIndexedByRule);
  EXPECT_EQ(text_of(conn(), "SELECT search_tokens FROM files WHERE name = ''"),
            ascii_lower(root) + "/sub/caf\xEF\xBF\xBD.txt");
  EXPECT_EQ(fts_matches(conn(), "\"/a.txt\""), 1);
  EXPECT_EQ(fts_matches(conn(), "\"data/a.txt\""), 0);
  EXPECT_EQ(fts_matches(conn(), "\"data/sub/caf\""), 1);
}

// The stored text matches, word for word, what the name, a blank and the path lower-cased would:
// the name is left out when the path holds it, the whole text when SQLite's lower() of the
// path gives it.
TEST(SearchTokensText, StoresOnlyWhatThePathDoesNotGive) {
  const struct {
    std::string_view name;
    std::string_view path;
    std::string tokens;
  } cases[] = {
      {"Report.PDF", "/Home/Docs/Report.PDF", std::string(kIndexedByRule)},
      {"", "/home/caf\xEF\xBF\xBD", "/home/caf\xEF\xBF\xBD"},
      {"ΟΔΟΣ", "/data/ΟΔΟΣ", "/data/οδος"},
      {"İzmir.md", "/data/İzmir.md", "/data/izmir.md"},
      {"Other.txt", "/data/Report.txt", "other.txt /data/report.txt"},
      {"Σ", "/data/XΣ", "σ /data/xς"},
      {std::string_view("a\0b", 3), std::string_view("/d/a\0b", 6),
       "/d/a\xEF\xBF\xBD"
       "b"},
      {"Tab\tName", "/d/Tab\tName", std::string(kIndexedByRule)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search_tokens_text(c.name, c.path), c.tokens) << c.path;
  }
}

TEST_F(StoreTest, UnreadableFileWritesNothing) {
  auto status = index_file(conn(), dir_.file("gone.txt"), "");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error_text(), "No such file or directory (os error 2)");
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM files"), 0);
}

TEST_F(StoreTest, TotalsOfEmptyAndFilledIndex) {
  auto empty = query_dashboard_stats(conn());
  ASSERT_TRUE(empty.ok()) << empty.error_text();
  EXPECT_EQ(*empty, (DashboardStats{0, 0, std::nullopt, 0}));

  ASSERT_TRUE(insert_scan_root(conn(), "/data", 5).ok());
  put_row("/data/a", "a", "", "/data", std::nullopt, std::nullopt, 70, 100);
  put_row("/data/b", "b", "", "/data", std::nullopt, std::nullopt, 90, 23);
  auto filled = query_dashboard_stats(conn());
  ASSERT_TRUE(filled.ok());
  EXPECT_EQ(*filled, (DashboardStats{1, 2, 90, 123}));
}

TEST_F(StoreTest, ScanRootsKeepTheirFirstInsertAndTheirOrder) {
  ASSERT_TRUE(insert_scan_root(conn(), "/b", 200).ok());
  ASSERT_TRUE(insert_scan_root(conn(), "/a", 100).ok());
  ASSERT_TRUE(insert_scan_root(conn(), "/c", 300).ok());
  ASSERT_TRUE(insert_scan_root(conn(), "/a", 999).ok());  // already a root: untouched

  auto roots = query_scan_roots(conn());
  ASSERT_TRUE(roots.ok());
  EXPECT_EQ(*roots, (std::vector<ScanRoot>{{3, "/c", 300}, {1, "/b", 200}, {2, "/a", 100}}));
  auto paths = list_scan_root_paths(conn());
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(*paths, (std::vector<std::string>{"/a", "/b", "/c"}));
}

TEST_F(StoreTest, DeletingARootRemovesExactlyItsFiles) {
  ASSERT_TRUE(insert_scan_root(conn(), "/data", 1).ok());
  ASSERT_TRUE(insert_scan_root(conn(), "/data2", 2).ok());
  put_row("/data/a.txt", "a.txt", "txt", "/data");
  put_row("/data/b.txt", "b.txt", "txt", "/data");
  put_row("/data2/c.txt", "c.txt", "txt", "/data2");
  put_row("/data/d.txt", "d.txt", "txt", "/data/");  // the same folder under another text

  ASSERT_TRUE(delete_scan_root(conn(), 12345).ok());  // unknown id: nothing happens
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM files"), 4);

  ASSERT_TRUE(delete_scan_root(conn(), 1).ok());
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM scan_roots"), 1);
  auto left =
      query_files_by_paths(conn(), {"/data/a.txt", "/data/b.txt", "/data2/c.txt", "/data/d.txt"});
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[0].path, "/data2/c.txt");
  EXPECT_EQ((*left)[1].path, "/data/d.txt");
  EXPECT_EQ(fts_matches(conn(), "\"a.txt\""), 0);
  EXPECT_TRUE(fts_integrity(conn()).ok());
  EXPECT_FALSE(conn().in_transaction());
}

using Removal = std::function<Result<std::optional<std::string>>(Connection&, int64_t)>;

// Both ways a root goes: in one transaction, and as the command removes it, in write steps (of
// one row each here, so that every row goes in a step of its own).
const std::pair<const char*, Removal> removals[] = {
    {"at once", [](Connection& c, int64_t id) { return delete_scan_root(c, id); }},
    {"in steps", [](Connection& c, int64_t id) { return remove_scan_root_in_steps(c, id, 1, 0); }},
};

// Nested roots: the pass leaves each file marked with the newest root that holds it.
TEST_F(StoreTest, RemovingARootKeepsTheFilesOfTheRootsThatStay) {
  struct Case {
    const char* label;
    std::vector<std::string> roots;                         // oldest first
    std::vector<std::pair<std::string, std::string>> rows;  // path, root it is stored under
    std::string removed;
    std::map<std::string, std::string> left;  // path -> root
  };
  const Case cases[] = {
      {"the outer root goes, the inner ones keep their files",
       {"/h/Documents", "/h/Desktop", "/h"},
       {{"/h/Documents/a.txt", "/h"},
        {"/h/Documents/sub/d.txt", "/h"},
        {"/h/Desktop/b.txt", "/h"},
        {"/h/c.txt", "/h"}},
       "/h",
       {{"/h/Documents/a.txt", "/h/Documents"},
        {"/h/Documents/sub/d.txt", "/h/Documents"},
        {"/h/Desktop/b.txt", "/h/Desktop"}}},
      {"the inner root goes, the outer one takes its files",
       {"/h", "/h/Documents"},
       {{"/h/c.txt", "/h"}, {"/h/Documents/a.txt", "/h/Documents"}},
       "/h/Documents",
       {{"/h/c.txt", "/h"}, {"/h/Documents/a.txt", "/h"}}},
      {"an inner root that the outer one's pass never enters takes its files along",
       {"/h", "/h/.config", "/h/work/node_modules"},
       {{"/h/c.txt", "/h"},
        {"/h/.config/x.conf", "/h/.config"},
        {"/h/work/node_modules/m.js", "/h/work/node_modules"}},
       "/h/.config",
       {{"/h/c.txt", "/h"}, {"/h/work/node_modules/m.js", "/h/work/node_modules"}}},
      {"of two roots that hold a file, the newer takes it",
       {"/h/Documents/projects", "/h/Documents", "/h"},
       {{"/h/Documents/projects/p.txt", "/h"}, {"/h/Documents/a.txt", "/h"}},
       "/h",
       {{"/h/Documents/projects/p.txt", "/h/Documents"}, {"/h/Documents/a.txt", "/h/Documents"}}},
      {"a folder whose name only begins like the root's is not inside it",
       {"/h/Documents", "/h/Doc"},
       {{"/h/Doc/x.txt", "/h/Doc"}, {"/h/Documents/y.txt", "/h/Documents"}},
       "/h/Doc",
       {{"/h/Documents/y.txt", "/h/Documents"}}},
      {"the whole file system as a root",
       {"/h", "/"},
       {{"/h/a.txt", "/"}, {"/etc/b.conf", "/"}},
       "/",
       {{"/h/a.txt", "/h"}}},
  };
  for (const auto& [how, remove] : removals) {
    SCOPED_TRACE(how);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      ASSERT_TRUE(conn().exec("DELETE FROM files; DELETE FROM scan_roots").ok());
      for (size_t i = 0; i < c.roots.size(); ++i) {
        ASSERT_TRUE(insert_scan_root(conn(), c.roots[i], static_cast<int64_t>(i + 1)).ok());
      }
      for (const auto& [path, root] : c.rows) {
        put_row(path, path.substr(path.rfind('/') + 1), "txt", root);
      }
      const int64_t id =
          scalar(conn(), "SELECT id FROM scan_roots WHERE path = '" + c.removed + "'");
      auto removed = remove(conn(), id);
      ASSERT_TRUE(removed.ok()) << removed.error_text();
      EXPECT_EQ(*removed, std::optional<std::string>(c.removed));

      std::map<std::string, std::string> left;
      auto stmt = conn().prepare("SELECT path, source_root FROM files");
      ASSERT_TRUE(stmt.ok());
      while (*stmt->step()) left[stmt->column_text(0)] = stmt->column_text(1);
      EXPECT_EQ(left, c.left);
      EXPECT_TRUE(fts_integrity(conn()).ok());
    }
  }
}

// Most of the index going takes another road than a few rows going; both leave the same index.
TEST_F(StoreTest, RemovingARootLeavesTheRowsThatStayWholeWhateverItsShare) {
  struct Case {
    int going;
    int staying;
  };
  for (const Case c : {Case{1, 3}, Case{3, 1}, Case{4, 0}, Case{2, 2}}) {
    SCOPED_TRACE(std::to_string(c.going) + " going, " + std::to_string(c.staying) + " staying");
    const std::string kept_rows_before = fill_gone_and_kept(c.going, c.staying);
    const int64_t last_id = scalar(conn(), "SELECT MAX(id) FROM files");

    ASSERT_TRUE(
        delete_scan_root(conn(), scalar(conn(), "SELECT id FROM scan_roots WHERE path = '/gone'"))
            .ok());
    EXPECT_EQ(kept_rows(conn(), "1"), kept_rows_before);
    EXPECT_TRUE(fts_integrity(conn()).ok());
    EXPECT_EQ(fts_matches(conn(), "\"lost\""), 0);
    EXPECT_EQ(fts_matches(conn(), "\"kept\""), c.staying);
    EXPECT_FALSE(conn().in_transaction());

    // The table goes on as before: deletes leave the full-text index, ids are not reused.
    EXPECT_TRUE(schema_names(conn()).count("trigger:files_fts_delete"));
    put_row("/kept/new.txt", "new.txt", "txt", "/kept");
    EXPECT_GT(scalar(conn(), "SELECT id FROM files WHERE name = 'new.txt'"), last_id);
    ASSERT_TRUE(conn().exec("DELETE FROM files WHERE name = 'new.txt'").ok());
    EXPECT_EQ(fts_matches(conn(), "\"new.txt\""), 0);
    EXPECT_TRUE(fts_integrity(conn()).ok());
  }
}

TEST_F(StoreTest, DeletingARootIsAllOrNothing) {
  ASSERT_TRUE(insert_scan_root(conn(), "/data", 1).ok());
  put_row("/data/a.txt", "a.txt", "txt", "/data");
  // The file delete fails after the root row is already gone inside the operation.
  ASSERT_TRUE(conn()
                  .exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON files "
                        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END")
                  .ok());

  auto status = delete_scan_root(conn(), 1);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error_text(), "refused by test");
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM scan_roots"), 1);
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM files"), 1);

  // Inside a caller's transaction the caller decides: its rollback restores both.
  ASSERT_TRUE(conn().exec("DROP TRIGGER temp.refuse").ok());
  {
    auto txn = Transaction::begin(conn());
    ASSERT_TRUE(txn.ok());
    ASSERT_TRUE(delete_scan_root(conn(), 1).ok());
    EXPECT_TRUE(conn().in_transaction());
  }
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM scan_roots"), 1);
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM files"), 1);
}

// As the command removes a root: the other writers (the watcher, a pass) wait for one write step
// at most, never for the whole removal, and the rows that stay come through whole.
TEST_F(StoreTest, RemovingARootInStepsDeletesAtMostAStepInEachTransaction) {
  struct Case {
    int going;
    int staying;
    int64_t step;
    int64_t rewrite;  // the most rows that may stay for the table to be written anew
    std::vector<int64_t> per_transaction;
  };
  const Case cases[] = {
      {7, 8, 2, 8, {2, 2, 2, 1}},
      {4, 5, 2, 8, {2, 2}},
      {300, 40, 32, 39, {32, 32, 32, 32, 32, 32, 32, 32, 32, 12}},
      // Few rows stay: they are written back after the table is emptied, one step of
      // their number rather than a step for each share of the rows that go.
      {7, 2, 2, 2, {9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.going) + " going, " + std::to_string(c.staying) + " staying");
    const std::string kept_before = fill_gone_and_kept(c.going, c.staying);
    std::vector<int64_t> steps;
    {
      DeleteLog log(conn());
      auto removed = remove_scan_root_in_steps(
          conn(), scalar(conn(), "SELECT id FROM scan_roots WHERE path = '/gone'"), c.step,
          c.rewrite);
      ASSERT_TRUE(removed.ok()) << removed.error_text();
      EXPECT_EQ(*removed, std::optional<std::string>("/gone"));
      steps = log.per_transaction();
    }
    EXPECT_EQ(steps, c.per_transaction);
    EXPECT_EQ(kept_rows(conn(), "1"), kept_before);
    EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM scan_roots WHERE path = '/gone'"), 0);
    EXPECT_EQ(fts_matches(conn(), "\"lost\""), 0);
    EXPECT_TRUE(fts_integrity(conn()).ok());
    EXPECT_FALSE(conn().in_transaction());
  }
}

// The rows a removed root hands to a root nested in it go over in steps of their own before the
// root leaves the list: each row's full-text text follows its root, so one transaction for all
// of them would hold the write lock as long as writing them all.
TEST_F(StoreTest, RemovingARootInStepsHandsItsNestedRowsOverInSteps) {
  ASSERT_TRUE(insert_scan_root(conn(), "/h/Documents", 1).ok());
  ASSERT_TRUE(insert_scan_root(conn(), "/h", 2).ok());
  for (int i = 0; i < 7; ++i) {
    const std::string name = "a" + std::to_string(i) + ".txt";
    put_row("/h/Documents/" + name, name, "txt", "/h");
  }
  put_row("/h/x.txt", "x.txt", "txt", "/h");
  std::vector<int64_t> handed;
  {
    DeleteLog log(conn(), "", "UPDATE OF source_root");
    auto removed = remove_scan_root_in_steps(
        conn(), scalar(conn(), "SELECT id FROM scan_roots WHERE path = '/h'"), 2, 0);
    ASSERT_TRUE(removed.ok()) << removed.error_text();
    handed = log.per_transaction();
  }
  EXPECT_EQ(handed, (std::vector<int64_t>{2, 2, 2, 1}));
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM files WHERE source_root = '/h/Documents'"), 7);
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM files"), 7);
  EXPECT_TRUE(fts_integrity(conn()).ok());
  EXPECT_EQ(fts_matches(conn(), "\"/a3.txt\""), 1);
}

// A removal cut short after the root left the list (a failing step here; a crash leaves the
// same) leaves rows of no listed root, which the next pass deletes; a root listed again while
// its rows go keeps those not yet deleted, for its next pass to bring up to date.
TEST_F(StoreTest, ARemovalCutShortLeavesRowsThatThePassDeletes) {
  struct Case {
    const char* label;
    std::string also;    // runs after each deleted row
    std::string answer;  // the removal's failure text, empty for success
    int64_t listed;      // roots with the path "/gone" afterwards
    int64_t pass_deletes;
  };
  const Case cases[] = {
      {"a write step fails",
       "SELECT RAISE(ABORT, 'refused by test') WHERE (SELECT COUNT(*) FROM temp.deleted_in) > 2;",
       "refused by test", 0, 5},
      {"the root is listed again between steps",
       "INSERT OR IGNORE INTO scan_roots (path, added_at) SELECT '/gone', 9 "
       "WHERE (SELECT COUNT(*) FROM temp.deleted_in) = 2;",
       "", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string kept_before = fill_gone_and_kept(7, 3);
    {
      DeleteLog log(conn(), c.also);
      auto removed = remove_scan_root_in_steps(
          conn(), scalar(conn(), "SELECT id FROM scan_roots WHERE path = '/gone'"), 2, 0);
      EXPECT_EQ(removed.ok() ? "" : removed.error_text(), c.answer);
      EXPECT_EQ(log.per_transaction(), std::vector<int64_t>{2});
    }
    EXPECT_FALSE(conn().in_transaction());
    EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM scan_roots WHERE path = '/gone'"), c.listed);
    EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM files WHERE source_root = '/gone'"), 5);

    auto deleted = delete_rows_of_unlisted_roots(conn());
    ASSERT_TRUE(deleted.ok()) << deleted.error_text();
    EXPECT_EQ(*deleted, c.pass_deletes);
    EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM files WHERE source_root = '/gone'"),
              5 - c.pass_deletes);
    EXPECT_EQ(kept_rows(conn(), "source_root = '/kept'"), kept_before);
    EXPECT_TRUE(fts_integrity(conn()).ok());
  }
}

TEST_F(StoreTest, FailedCommitLeavesNoOpenTransaction) {
  // A deferred foreign-key violation fails at COMMIT itself, as a busy database can.
  ASSERT_TRUE(conn().exec("PRAGMA foreign_keys = ON; PRAGMA defer_foreign_keys = ON").ok());
  auto txn = Transaction::begin(conn());
  ASSERT_TRUE(txn.ok());
  ASSERT_TRUE(conn()
                  .exec("INSERT INTO organization_action_files (action_id, original_path, "
                        "new_path) VALUES (42, '/a', '/b')")
                  .ok());
  auto committed = txn->commit();
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.error_text(), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM organization_action_files"), 0);

  // The connection goes on working in autocommit mode: this row is written for good.
  ASSERT_TRUE(conn().exec("PRAGMA foreign_keys = OFF").ok());
  ASSERT_TRUE(insert_scan_root(conn(), "/kept", 1).ok());
  auto other = open_index_connection(dir_.file("quillo.sqlite"));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(scalar(*other, "SELECT COUNT(*) FROM scan_roots"), 1);
}

TEST_F(StoreTest, NulInsideTextsIsKeptWhole) {
  const std::string root(std::string("/data\0evil", 10));
  ASSERT_TRUE(insert_scan_root(conn(), root, 1).ok());
  ASSERT_TRUE(insert_scan_root(conn(), "/data", 2).ok());
  auto roots = query_scan_roots(conn());
  ASSERT_TRUE(roots.ok());
  ASSERT_EQ(roots->size(), 2u);
  EXPECT_EQ((*roots)[1].path, root);

  const std::string name(std::string("re\0port.txt", 11));
  put_row(root + "/" + name, name, "txt", root);
  put_row("/data/plain.txt", "plain.txt", "txt", "/data");
  EXPECT_TRUE(fts_integrity(conn()).ok());
  // The trigram tokenizer would read a text only up to its first NUL; the NUL's stand-in keeps
  // what follows it found. The ASCII row is indexed below its root.
  EXPECT_EQ(fts_matches(conn(), "\"data\""), 1);
  EXPECT_EQ(fts_matches(conn(), "\"evil/re\""), 1);
  EXPECT_EQ(fts_matches(conn(), "\"/plain.txt\""), 1);
  ASSERT_TRUE(conn().exec("UPDATE files SET name = name || 'x' WHERE source_root != '/data'").ok());
  EXPECT_TRUE(fts_integrity(conn()).ok());

  auto found = query_files_by_paths(conn(), {root + "/" + name, "/data"});
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().name, name + "x");

  // Removing the root with the NUL must not touch the files of "/data".
  ASSERT_TRUE(delete_scan_root(conn(), (*roots)[1].id).ok());
  auto plain = query_files_by_paths(conn(), {"/data/plain.txt"});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->size(), 1u);
  EXPECT_EQ(scalar(conn(), "SELECT COUNT(*) FROM files"), 1);
  EXPECT_TRUE(fts_integrity(conn()).ok());
}

TEST_F(StoreTest, LooksUpAtMost200PathsInListOrder) {
  std::vector<std::string> paths;
  for (int i = 0; i < 250; ++i) {
    paths.push_back("/d/f" + std::to_string(i));
    put_row(paths.back(), "f" + std::to_string(i), "", "/d");
  }
  auto first = query_files_by_paths(conn(), paths);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first->size(), 200u);
  EXPECT_EQ(first->back().path, "/d/f199");

  auto picked = query_files_by_paths(conn(), {"/d/f7", "/d/missing", "/d/f3", "/d/f7"});
  ASSERT_TRUE(picked.ok());
  std::vector<std::string> got;
  for (const auto& r : *picked) got.push_back(r.path);
  EXPECT_EQ(got, (std::vector<std::string>{"/d/f7", "/d/f3", "/d/f7"}));
  auto none = query_files_by_paths(conn(), {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(StoreTest, ExtensionsByFrequencyThenByteOrder) {
  const std::vector<std::pair<std::string, int>> counts = {
      {"txt", 2}, {"pdf", 3}, {"csv", 2}, {"", 5}, {"Z", 1}};
  int n = 0;
  for (const auto& [ext, count] : counts) {
    for (int i = 0; i < count; ++i) put_row("/d/" + std::to_string(n++), "x", ext, "/d");
  }
  for (int i = 0; i < 100; ++i)
    put_row("/e/" + std::to_string(i), "x", "e" + std::to_string(i), "/e");
  auto extensions = query_file_extensions(conn());
  ASSERT_TRUE(extensions.ok());
  ASSERT_EQ(extensions->size(), 80u);
  EXPECT_EQ(std::vector<std::string>(extensions->begin(), extensions->begin() + 4),
            (std::vector<std::string>{"pdf", "csv", "txt", "Z"}));
  for (const auto& e : *extensions) EXPECT_FALSE(e.empty());
}

TEST_F(StoreTest, RecentCandidatesRankByChangeThenBirthThenIndexingThenTheRowOrder) {
  put_row("/d/modified", "m", "", "/d", 500, 10, 1);
  put_row("/d/created-only", "c", "", "/d", std::nullopt, 700, 1);
  put_row("/d/indexed-only", "i", "", "/d", std::nullopt, std::nullopt, 600);
  put_row("/d/old", "o", "", "/d", 100, 900, 900);
  // Equal times fall back on the search's full row order: the name, descending, before the id.
  put_row("/d/tie-b", "b", "", "/d", 300, std::nullopt, 1);
  put_row("/d/tie-a", "a", "", "/d", 300, std::nullopt, 1);
  put_row("/d/tie-c-born", "c", "", "/d", std::nullopt, 300, 1);
  auto recent = recent_file_candidates(conn());
  ASSERT_TRUE(recent.ok()) << recent.error_text();
  std::vector<std::string> got;
  for (const auto& r : *recent) got.push_back(r.path);
  EXPECT_EQ(got, (std::vector<std::string>{"/d/created-only", "/d/indexed-only", "/d/modified",
                                           "/d/tie-b", "/d/tie-a", "/d/tie-c-born", "/d/old"}));
}

TEST_F(StoreTest, KnownFilesOfOneRoot) {
  put_row("/d/a", "a", "", "/d", 5, std::nullopt, 0, 10);
  put_row("/d/b", "b", "", "/d", std::nullopt, std::nullopt, 0, 20);
  put_row("/e/c", "c", "", "/e", 7, std::nullopt, 0, 30);
  auto known = read_known_files(conn(), "/d");
  ASSERT_TRUE(known.ok());
  ASSERT_EQ(known->size(), 2u);
  EXPECT_EQ(known->at("/d/a").modified_at, 5);
  EXPECT_EQ(known->at("/d/a").size_bytes, 10);
  EXPECT_EQ(known->at("/d/b").modified_at, std::nullopt);
}

// One bad row makes the whole read fail, with the strict readers' texts.
TEST_F(StoreTest, KnownFilesFailOnABadRow) {
  struct Case {
    const char* change;  // SQL run on a root's two good rows
    const char* error;   // empty: the read succeeds
  };
  const Case cases[] = {
      {"UPDATE files SET modified_at = NULL", ""},
      {"UPDATE files SET path = CAST(x'2f642f78ff' AS TEXT) WHERE path = '/d/b'",
       "Invalid UTF-8 text at index: 0, name: path"},
      {"UPDATE files SET path = CAST(x'2f642f78' AS BLOB) WHERE path = '/d/b'",
       "Invalid column type Blob at index: 0, name: path"},
      {"UPDATE files SET modified_at = 1.5 WHERE path = '/d/b'",
       "Invalid column type Real at index: 1, name: modified_at"},
      {"UPDATE files SET size_bytes = 'x' WHERE path = '/d/b'",
       "Invalid column type Text at index: 2, name: size_bytes"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(conn().exec("DELETE FROM files").ok());
    put_row("/d/a", "a", "", "/d", 5, std::nullopt, 0, 10);
    put_row("/d/b", "b", "", "/d", 6, std::nullopt, 0, 20);
    ASSERT_TRUE(conn().exec(c.change).ok()) << c.change;
    auto known = read_known_files(conn(), "/d");
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(known.ok()) << known.error_text();
      EXPECT_EQ(known->size(), 2u);
      EXPECT_EQ(known->at("/d/b").modified_at, std::nullopt);
    } else {
      ASSERT_FALSE(known.ok()) << c.change;
      EXPECT_EQ(known.error_text(), c.error);
    }
  }
}

// Long ASCII runs are passed over a word at a time; what follows them is still checked whole.
TEST_F(StoreTest, KnownFilePathsAreCheckedAsUtf8) {
  struct Case {
    const char* hex;  // the stored path's bytes
    bool valid;
  };
  const Case cases[] = {
      {"2f642f6162636465666768", true},                  // /d/abcdefgh
      {"2f642f61626364c3a9", true},                      // é across the first eight bytes
      {"2f642f6162636465666768696a2f636166c3a9", true},  // é after a long ASCII run
      {"2f642f6162636465666768696a2f63e282ac", true},    // a three-byte character at the end
      {"2f642f6162636465666768696a2fff", false},         // a stray byte after the run
      {"2f642f6162636465c3", false},                     // cut short right after eight bytes
      {"2f642f61626364c0af", false},                     // an overlong form across the word
      {"2f642f6162636465666768696a2feda080", false},     // a surrogate after the run
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(conn().exec("DELETE FROM files").ok());
    put_row("/d/a", "a", "", "/d", 5, std::nullopt, 0, 10);
    const std::string sql =
        std::string("UPDATE files SET path = CAST(x'") + c.hex + "' AS TEXT) WHERE path = '/d/a'";
    ASSERT_TRUE(conn().exec(sql).ok()) << sql;
    auto known = read_known_files(conn(), "/d");
    EXPECT_EQ(known.ok(), c.valid) << c.hex;
    if (!c.valid) {
      EXPECT_EQ(known.error_text(), "Invalid UTF-8 text at index: 0, name: path") << c.hex;
    }
  }
}

TEST_F(StoreTest, KnownFilePathsKeepEveryByte) {
  const std::string with_nul("/d/a\0b", 6);
  put_row(with_nul, "a", "", "/d", 5, std::nullopt, 0, 10);
  put_row("/d/a", "a", "", "/d", 6, std::nullopt, 0, 20);
  auto known = read_known_files(conn(), "/d");
  ASSERT_TRUE(known.ok()) << known.error_text();
  ASSERT_EQ(known->size(), 2u);
  EXPECT_EQ(known->at(with_nul).size_bytes, 10);
  EXPECT_EQ(known->at("/d/a").size_bytes, 20);
}

TEST_F(StoreTest, RowReadingRejectsWrongStorageClasses) {
  struct Case {
    const char* sql;
    const char* error;  // empty: the row reads
  };
  const Case cases[] = {
      {"SELECT 1, 'p', 'n', 'e', 2, NULL, NULL, 3, 'r'", ""},
      {"SELECT 1, 'p', NULL AS name, 'e', 2, NULL, NULL, 3, 'r'",
       "Invalid column type Null at index: 2, name: name"},
      {"SELECT 1, 'p', 'n', 'e', '2' AS size_bytes, NULL, NULL, 3, 'r'",
       "Invalid column type Text at index: 4, name: size_bytes"},
      {"SELECT 1, 'p', 'n', 'e', 2, 1.5 AS created_at, NULL, 3, 'r'",
       "Invalid column type Real at index: 5, name: created_at"},
      {"SELECT 1, 'p', 'n', 'e', 2, NULL, NULL, 3", "Invalid column index: 8"},
      {"SELECT 1, CAST(x'ff' AS TEXT) AS path, 'n', 'e', 2, NULL, NULL, 3, 'r'",
       "Invalid UTF-8 text at index: 1, name: path"},
      // A later row, or a later step, fails the rows read before it too.
      {"SELECT 1, 'p', 'n' AS name, 'e', 2, NULL, NULL, 3, 'r' "
       "UNION ALL SELECT 2, 'q', NULL, 'e', 2, NULL, NULL, 3, 'r'",
       "Invalid column type Null at index: 2, name: name"},
      {"SELECT 1, 'p', 'n', 'e', 2, NULL, NULL, 3, 'r' "
       "UNION ALL SELECT abs(-9223372036854775807 - 1), 'q', 'n', 'e', 2, NULL, NULL, 3, 'r'",
       "integer overflow"},
  };
  for (const auto& c : cases) {
    auto stmt = conn().prepare(c.sql);
    ASSERT_TRUE(stmt.ok());
    auto records = read_file_records(*stmt);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(records.ok()) << records.error_text();
      EXPECT_EQ(records->size(), 1u);
    } else {
      ASSERT_FALSE(records.ok()) << c.sql;
      EXPECT_EQ(records.error_text(), c.error);
    }
  }
}

TEST_F(StoreTest, CachedStatementsAreResetAndNeverShared) {
  constexpr std::string_view kSql = "SELECT path FROM scan_roots WHERE added_at >= ?1 ORDER BY id";
  ASSERT_TRUE(insert_scan_root(conn(), "/a", 1).ok());
  ASSERT_TRUE(insert_scan_root(conn(), "/b", 2).ok());
  {
    auto outer = conn().prepare_cached(kSql);
    ASSERT_TRUE(outer.ok());
    ASSERT_TRUE(outer->bind_int64(1, 0).ok());
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(outer->column_text(0), "/a");
    // A nested use of the same text while the first is still stepping.
    auto inner = conn().prepare_cached(kSql);
    ASSERT_TRUE(inner.ok());
    EXPECT_NE(inner->raw(), outer->raw());
    ASSERT_TRUE(inner->bind_int64(1, 2).ok());
    ASSERT_TRUE(*inner->step());
    EXPECT_EQ(inner->column_text(0), "/b");
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(outer->column_text(0), "/b");
  }
  // The cached one comes back rewound with no bindings left over (NULL matches nothing).
  auto again = conn().prepare_cached(kSql);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again->step());
}

}  // namespace
}  // namespace quillo::index
