// What every search of the index shares: search text to query tokens, a token to its full-text
// phrase, type and date words of a description, date windows, and the record tests applied
// after the database query. All pure functions of their arguments, safe on any thread; only the
// date-window functions without an explicit `now` read the clock and the local time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/index/records.h"

namespace quillo::index {

// Inclusive bounds in Unix seconds; an absent bound leaves that side open.
struct DateWindow {
  std::optional<int64_t> from;
  std::optional<int64_t> to;

  bool unbounded() const { return !from && !to; }
  bool operator==(const DateWindow&) const = default;
};

// The lower-case form in which search words and indexed names and paths are compared: full
// Unicode lower-casing (context rules such as the final sigma included), except that a capital
// I with a dot above becomes a plain "i", as Turkish writes it, rather than "i" and a combining
// dot that no one types.
std::string lower_for_search(std::string_view text);

// Splits `text` into query tokens in text order, repeats kept: lower-cased by lower_for_search,
// split at Unicode white space, each piece trimmed of non-alphanumeric characters at both ends, and
// empty pieces and stop words dropped. Empty text gives no tokens.
std::vector<std::string> query_tokens(std::string_view text);

// The next token of an already lower-cased text, starting at byte offset `pos`; advances `pos`
// past what it consumed. None when the text holds no further token.
std::optional<std::string> next_query_token(std::string_view lowered, size_t& pos);

// The token as a quoted full-text phrase (inner double quotes doubled), or none when the token
// has fewer than 3 characters. The phrase is always a valid MATCH operand, whatever it holds.
std::optional<std::string> fts_term(std::string_view token);

// Extensions implied by type words in an already lower-cased description, in table order,
// each once. Empty when none occurs.
std::vector<std::string> infer_extensions(std::string_view lowered_description);

// The rough time implied by date words in an already lower-cased description, or none.
std::optional<std::string> infer_rough_time(std::string_view lowered_description);

// 00:00:00 of the local date at `now`, less `days_back` whole days of 86400 s.
int64_t local_day_start_at(int64_t days_back, int64_t now);
// local_day_start_at(days_back, now) + 86399.
int64_t local_day_end_at(int64_t days_back, int64_t now);

// Explicit bounds win when either is given; otherwise the rough time (trimmed, lower-cased)
// "today", "yesterday", "last week" or "last month" gives a window relative to `now`, and any
// other text or none gives an unbounded window. Never fails.
DateWindow resolve_date_window_at(const std::optional<std::string>& rough_time,
                                  std::optional<int64_t> date_from, std::optional<int64_t> date_to,
                                  int64_t now);

// Unicode white space trimmed from both ends, then trailing '/' removed (a backslash is part
// of a name here, not a separator); none when nothing is left or when given none.
std::optional<std::string> trim_trailing_separators(const std::optional<std::string>& folder);

// `modified_at`, else `created_at`, else none.
std::optional<int64_t> record_date(const FileRecord& record);

// True for an empty list, else when some entry equals `extension` under ASCII case folding.
bool extension_matches(std::string_view extension, const std::vector<std::string>& extensions);

// True when no folder is given, or when the record's parent folder is the folder or lies below
// it (byte-exact text, trailing separators ignored on both sides).
bool in_folder(const FileRecord& record, const std::optional<std::string>& folder);

// With no date: true exactly when the window is unbounded. With a date: within both bounds.
bool in_date_window(std::optional<int64_t> date, const DateWindow& window);

// True when every token occurs in the lower-cased "name path" text of the record.
bool contains_all_terms(const FileRecord& record, const std::vector<std::string>& tokens);

// The same test on texts already lower-cased by lower_for_search.
bool contains_all_terms_lowered(std::string_view lower_name, std::string_view lower_path,
                                const std::vector<std::string>& tokens);

}  // namespace quillo::index
