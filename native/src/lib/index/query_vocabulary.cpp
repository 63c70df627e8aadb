/*
 * Turns typed text into lower-cased tokens and full-text phrases, reads type and date words out of
 * a description, and tests records against the resulting filters. Search text passes through
 * lower_for_search, is cut up by next_query_token, and each token can then be quoted by fts_term.
 * Record names and paths take the same lower-casing in contains_all_terms, so both sides are
 * compared in one form. A word found by infer_rough_time is one that resolve_date_window_at
 * understands, and in_date_window tests the window it yields. Nothing is kept between calls except
 * constant tables.
 */
#include "lib/index/query_vocabulary.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::index {
namespace {

// Compared with whole trimmed pieces, so "file" is dropped while "file2" stays a token. Entries
// must be lower case, because the pieces already are.
constexpr std::array<std::string_view, 24> kStopWords = {
    "a",     "i",     "an",    "in",    "on",     "and",     "any",     "the",
    "was",   "file",  "from",  "last",  "need",   "that",    "this",    "week",
    "files", "month", "saved", "today", "opened", "looking", "working", "yesterday"};

// Any one of the words brings in all of the extensions.
struct TypeGroup {
  std::vector<std::string_view> words;
  std::vector<std::string_view> extensions;
};

// Words are looked for anywhere in the description, so "photos" also hits "photo". Group order
// decides the order of the inferred extensions.
const std::vector<TypeGroup>& type_groups() {
  static const std::vector<TypeGroup> groups = {
      {{"spreadsheet", "excel", "workbook"}, {"xlsx", "xls", "csv"}},
      {{"cad", "autocad", "dwg", "drawing"}, {"dwg", "dxf"}},
      {{"pdf"}, {"pdf"}},
      {{"word", "document", "report"}, {"docx", "doc", "pdf"}},
      {{"photo", "image", "picture"}, {"jpg", "jpeg", "png"}},
  };
  return groups;
}

// The rough time has to be a word resolve_date_window_at knows; any other would give an unbounded
// window.
struct DateRow {
  std::vector<std::string_view> words;
  std::string_view rough_time;
};

// Row order is precedence: the first row with a hit wins, so "today or yesterday" gives
// "yesterday".
const std::vector<DateRow>& date_rows() {
  static const std::vector<DateRow> rows = {
      {{"yesterday"}, "yesterday"},
      {{"today"}, "today"},
      {{"last week", "this week"}, "last week"},
      {{"last month", "this month"}, "last month"},
  };
  return rows;
}

// Decodes one scalar value at `pos` and advances; an ill-formed sequence counts as U+FFFD so
// that a stray byte is never mistaken for a letter or a blank.
UChar32 next_char(std::string_view text, size_t& pos) {
  UChar32 c = 0;
  int32_t i = static_cast<int32_t>(pos);
  // U8_NEXT moves the index by at least one byte even on ill-formed input, which is what lets the
  // calling loops end. It needs `pos` below the text's size, and its 32-bit index limits the text
  // to under 2 GiB.
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<size_t>(i);
  return c < 0 ? 0xFFFD : c;
}

bool is_white_space(UChar32 c) { return platform::is_white_space(static_cast<char32_t>(c)); }

bool is_alphanumeric(UChar32 c) { return platform::is_alphanumeric(static_cast<char32_t>(c)); }

bool is_stop_word(std::string_view piece) {
  return std::find(kStopWords.begin(), kStopWords.end(), piece) != kStopWords.end();
}

}  // namespace

// Dropped pieces are passed over within the same call. For "the (report-2)." the first piece is a
// stop word, and the second is trimmed to "report-2": punctuation between alphanumeric characters
// is kept.
std::optional<std::string> next_query_token(std::string_view lowered, size_t& pos) {
  while (pos < lowered.size()) {
    // Skip white space up to the start of the next piece.
    size_t piece_begin = pos;
    while (piece_begin < lowered.size()) {
      // A trial position, so that `piece_begin` stays in front of the first character that is not
      // blank.
      size_t next = piece_begin;
      if (!is_white_space(next_char(lowered, next))) break;
      piece_begin = next;
    }
    if (piece_begin >= lowered.size()) {
      pos = lowered.size();
      return std::nullopt;
    }
    // Walk the piece, remembering the first and the end of the last alphanumeric character.
    size_t first_alnum = std::string_view::npos;
    size_t end_alnum = piece_begin;
    size_t cursor = piece_begin;
    while (cursor < lowered.size()) {
      size_t next = cursor;
      const UChar32 c = next_char(lowered, next);
      if (is_white_space(c)) break;
      if (is_alphanumeric(c)) {
        if (first_alnum == std::string_view::npos) first_alnum = cursor;
        end_alnum = next;
      }
      cursor = next;
    }
    // Moved before the piece is judged; otherwise `continue` would read the same dropped piece
    // forever.
    pos = cursor;
    if (first_alnum == std::string_view::npos) continue;
    std::string_view piece = lowered.substr(first_alnum, end_alnum - first_alnum);
    if (is_stop_word(piece)) continue;
    return std::string(piece);
  }
  return std::nullopt;
}

std::string lower_for_search(std::string_view text) {
  // The UTF-8 bytes of U+0130. "İzmir" becomes "izmir" with no combining dot after the first
  // letter.
  constexpr std::string_view kCapitalIWithDot = "\xC4\xB0";
  if (text.find(kCapitalIWithDot) == std::string_view::npos) return platform::to_lower(text);
  // Both are cased letters, so the context of every other letter (a final sigma) stays.
  std::string plain;
  plain.reserve(text.size());
  for (size_t from = 0; from < text.size();) {
    // A failed find returns npos, the largest size_t, so the minimum turns it into the end of the
    // text and the remaining tail is still appended.
    const size_t at = std::min(text.find(kCapitalIWithDot, from), text.size());
    plain.append(text.substr(from, at - from));
    if (at == text.size()) break;
    plain += 'i';
    from = at + kCapitalIWithDot.size();
  }
  return platform::to_lower(plain);
}

std::vector<std::string> query_tokens(std::string_view text) {
  const std::string lowered = lower_for_search(text);
  std::vector<std::string> tokens;
  size_t pos = 0;
  while (auto token = next_query_token(lowered, pos)) tokens.push_back(std::move(*token));
  return tokens;
}

std::optional<std::string> fts_term(std::string_view token) {
  size_t chars = 0;
  // Counts characters, not bytes: "né" takes three bytes but is two characters, so it gets no
  // phrase.
  for (size_t pos = 0; pos < token.size(); ++chars) next_char(token, pos);
  if (chars < 3) return std::nullopt;
  std::string phrase = "\"";
  // Going byte by byte is sound because a quote or NUL byte never occurs inside a multi-byte UTF-8
  // sequence. The token a"b becomes "a""b".
  for (char c : token) {
    if (c == '"') {
      phrase += "\"\"";
    } else if (c == '\0') {
      // The full-text parser reads its expression only up to a NUL, which would leave the
      // phrase unterminated and fail the whole query. No stored name or path holds a NUL, so
      // the token can match nothing anyway; U+FFFD keeps the phrase valid and the exact word
      // test after the query still rejects every row.
      phrase += "\xEF\xBF\xBD";
    } else {
      phrase += c;
    }
  }
  phrase += '"';
  return phrase;
}

std::vector<std::string> infer_extensions(std::string_view lowered_description) {
  std::vector<std::string> out;
  for (const TypeGroup& group : type_groups()) {
    const bool hit = std::any_of(group.words.begin(), group.words.end(), [&](std::string_view w) {
      return lowered_description.find(w) != std::string_view::npos;
    });
    if (!hit) continue;
    for (std::string_view ext : group.extensions) {
      // Groups can share an extension: "pdf report" hits two of them and gives pdf, docx, doc,
      // with the second pdf left out.
      if (std::find(out.begin(), out.end(), ext) == out.end()) out.emplace_back(ext);
    }
  }
  return out;
}

std::optional<std::string> infer_rough_time(std::string_view lowered_description) {
  for (const DateRow& row : date_rows()) {
    for (std::string_view w : row.words) {
      if (lowered_description.find(w) != std::string_view::npos) {
        return std::string(row.rough_time);
      }
    }
  }
  return std::nullopt;
}

int64_t local_day_start_at(int64_t days_back, int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&t, &local);
  // Kept aside because mktime rewrites the fields of `local`.
  const int year = local.tm_year;
  const int yday = local.tm_yday;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Lets the library work out whether daylight saving holds at midnight, which can differ from
  // `now` on a day the clocks change.
  local.tm_isdst = -1;
  int64_t midnight = static_cast<int64_t>(std::mktime(&local));
  // Where the clocks jump over midnight, the library may resolve the missing 00:00 onto the
  // previous date; the day then really begins at the first instant that shows today's date.
  for (int guard = 0; guard < 48; ++guard) {
    const std::time_t m = static_cast<std::time_t>(midnight);
    std::tm check{};
    localtime_r(&m, &check);
    // The year is compared first, since the day number falls back to 0 on 1 January. If midnight
    // came out as 23:00 of the previous date, two half-hour steps reach today; 48 steps cap the
    // search at one day.
    if (check.tm_year > year || (check.tm_year == year && check.tm_yday >= yday)) break;
    midnight += 1800;
  }
  return midnight - days_back * 86400;
}

int64_t local_day_end_at(int64_t days_back, int64_t now) {
  // The last second of the day, as window bounds are inclusive: yesterday ends one second before
  // today starts.
  return local_day_start_at(days_back, now) + 86400 - 1;
}

DateWindow resolve_date_window_at(const std::optional<std::string>& rough_time,
                                  std::optional<int64_t> date_from, std::optional<int64_t> date_to,
                                  int64_t now) {
  // One explicit bound is enough to set the rough time aside entirely; the missing side stays
  // open.
  if (date_from || date_to) return DateWindow{date_from, date_to};
  if (!rough_time) return {};
  const std::string word = platform::to_lower(platform::trim_white_space(*rough_time));
  if (word == "today") {
    return DateWindow{local_day_start_at(0, now), local_day_end_at(0, now)};
  }
  if (word == "yesterday") {
    return DateWindow{local_day_start_at(1, now), local_day_end_at(1, now)};
  }
  // Rolling spans of 7 and 30 days back from `now`, not calendar weeks or months, with no upper
  // bound.
  if (word == "last week") return DateWindow{now - 604800, std::nullopt};
  if (word == "last month") return DateWindow{now - 2592000, std::nullopt};
  return {};
}

std::optional<std::string> trim_trailing_separators(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  const std::string_view trimmed =
      platform::strip_trailing_separators(platform::trim_white_space(*folder));
  // Blank input becomes none, which in_folder reads as no restriction.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<int64_t> record_date(const FileRecord& record) {
  if (record.modified_at) return record.modified_at;
  return record.created_at;
}

bool extension_matches(std::string_view extension, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return true;
  const auto fold = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::any_of(extensions.begin(), extensions.end(), [&](const std::string& entry) {
    // The sizes must be compared first, because std::equal reads as many characters from
    // `extension` as the entry has.
    return entry.size() == extension.size() &&
           std::equal(entry.begin(), entry.end(), extension.begin(),
                      [&](char a, char b) { return fold(a) == fold(b); });
  });
}

bool in_folder(const FileRecord& record, const std::optional<std::string>& folder) {
  if (!folder) return true;
  // The parent is tested rather than the path itself, so a record whose own path equals the folder
  // is not counted as inside it.
  const std::string_view parent = platform::parent_folder(record.path).value_or("");
  return platform::path_text_is_within(platform::strip_trailing_separators(parent),
                                       platform::strip_trailing_separators(*folder));
}

bool in_date_window(std::optional<int64_t> date, const DateWindow& window) {
  if (!date) return window.unbounded();
  return (!window.from || *date >= *window.from) && (!window.to || *date <= *window.to);
}

bool contains_all_terms_lowered(std::string_view lower_name, std::string_view lower_path,
                                const std::vector<std::string>& tokens) {
  // A token holds no blank, so it lies within the name or within the path, never across the
  // blank that joins them.
  return std::all_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
    // A plain substring test, so "port" matches "report", and different tokens may match in
    // different places. An empty token list passes.
    return lower_name.find(token) != std::string_view::npos ||
           lower_path.find(token) != std::string_view::npos;
  });
}

bool contains_all_terms(const FileRecord& record, const std::vector<std::string>& tokens) {
  // Spares lower-casing both texts when there is nothing to look for. Tokens must already be in
  // lower_for_search form, as query_tokens returns them.
  if (tokens.empty()) return true;
  return contains_all_terms_lowered(lower_for_search(record.name), lower_for_search(record.path),
                                    tokens);
}

}  // namespace quillo::index
