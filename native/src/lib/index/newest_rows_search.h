// The search read from the newest rows only, when they settle it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/index/candidate_ids.h"
#include "lib/index/store.h"

namespace quillo::index::search_internal {

// The ranked hits read from the newest rows only, when they settle the search.
//
// Rows are walked newest first and each is tested as the statement would test it: for
// names and paths of ASCII text the trigram condition is exactly "the lower-cased name or
// path holds the token", which is tested in memory; any other row asks the full-text table.
// As long as fewer than kRowLimit rows have been walked, every match among them is one of the
// newest 20000 matches, so the best `limit` hits among them are final once no row further
// down can rank before the last of them: such a row scores at most +40 per token (+100 needs
// a name equal to the token, and those rows are looked up by name beforehand and must have
// been walked) and its modification time is at most the recency key reached, or 0 when it
// has none. None when the walk cannot settle the search within kRowLimit rows, when a token
// is not ASCII, or when the database lacks the search indexes; the caller then ranks the full
// candidate set.
Result<std::optional<std::vector<FileRecord>>> search_newest_rows(
    Connection& conn, const std::vector<std::string>& tokens, const ExtensionSet& exts,
    const std::optional<std::string>& folder, const DateWindow& window, size_t limit);

}  // namespace quillo::index::search_internal
