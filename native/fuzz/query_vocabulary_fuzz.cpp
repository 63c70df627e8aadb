// The query vocabulary on arbitrary text: search words to tokens, tokens to full-text phrases,
// and the record tests the searches apply after the database query.
//
// Tokens are non-empty pieces of the lower-cased text, free of white space, never a stop word;
// every token's phrase is a MATCH operand the trigram index accepts, and on ASCII text without
// NUL the row holding the text matches it; a record named by the text contains all of its
// tokens; a trimmed folder keeps no trailing separator, and a record lies in the folder it names.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/index/query_vocabulary.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// One in-memory trigram table of one row, as the index declares its own.
struct TrigramTable {
  sqlite3* db = nullptr;
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* match = nullptr;

  TrigramTable() {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(x, tokenize='trigram')", nullptr,
                     nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t(rowid, x) VALUES (1, ?)", -1, &put,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE t MATCH ?", -1, &match, nullptr) !=
            SQLITE_OK) {
      std::fprintf(stderr, "query_vocabulary_fuzz: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
  }

  void hold(std::string_view text) {
    sqlite3_bind_text(put, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(put) != SQLITE_DONE) fault("the row could not be written", sqlite3_errmsg(db));
    sqlite3_reset(put);
  }

  // The rows matching `phrase`; a phrase the full-text parser refuses is a fault.
  int count(const std::string& phrase) {
    sqlite3_bind_text(match, 1, phrase.data(), static_cast<int>(phrase.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(match);
    if (rc != SQLITE_ROW) fault("a phrase the full-text parser refuses", sqlite3_errmsg(db));
    const int n = sqlite3_column_int(match, 0);
    sqlite3_reset(match);
    return n;
  }
};

bool plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillo::index;
  const std::string text(reinterpret_cast<const char*>(data), size);
  static TrigramTable table;

  const std::string lowered = lower_for_search(text);
  const std::vector<std::string> tokens = query_tokens(text);
  const bool ascii = plain_ascii(lowered);
  table.hold(lowered);
  for (const std::string& token : tokens) {
    if (token.empty()) fault("an empty token", text);
    if (lowered.find(token) == std::string::npos) fault("a token not in the text", token);
    if (std::any_of(token.begin(), token.end(),
                    [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; })) {
      fault("a token holding white space", token);
    }
    if (token == "the" || token == "files") fault("a stop word kept", token);
    const auto phrase = fts_term(token);
    if (!phrase) continue;
    if (table.count(*phrase) != 1 && ascii) fault("the row does not match its own token", token);
  }

  FileRecord named;
  named.name = text;
  if (!contains_all_terms(named, tokens)) fault("a name lacks its own tokens", text);

  const auto folder = trim_trailing_separators(text);
  if (folder) {
    if (folder->empty() || folder->back() == '/') fault("a folder left with a separator", *folder);
    FileRecord inside;
    inside.path = *folder + "/x";
    if (!in_folder(inside, folder)) fault("a file outside its own folder", inside.path);
  }

  const std::vector<std::string> extensions = infer_extensions(lowered);
  for (size_t i = 0; i < extensions.size(); ++i) {
    if (std::count(extensions.begin(), extensions.end(), extensions[i]) != 1) {
      fault("an extension given twice", extensions[i]);
    }
  }
  const DateWindow window =
      resolve_date_window_at(infer_rough_time(lowered), std::nullopt, std::nullopt, 1'700'000'000);
  if (window.from && window.to && *window.from > *window.to) fault("an empty date window", text);
  return 0;
}
