// The embedded front end: the table of Brotli-compressed files generated at build time.
//
// Kept apart from config.h so that the generated source, which only needs these declarations,
// compiles in a moment.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/platform/result.h"

namespace quillo::app {

// One embedded front-end file, stored Brotli-compressed at `offset` in the table's blob.
struct AssetEntry {
  std::string_view key;  // path from the front end's root with a leading "/"
  std::size_t offset = 0;
  std::size_t stored_size = 0;
  std::size_t original_size = 0;
};

struct AssetTable {
  const unsigned char* blob = nullptr;
  const AssetEntry* entries = nullptr;  // sorted by key
  std::size_t count = 0;
};

// The table generated at build time from the front end's build output. Empty (count 0) when the
// front end had not been built.
const AssetTable& embedded_asset_table();

// Finds the file a request path names: the exact key, then the key with ".html" appended, then
// followed by "/index.html", and last "/index.html" itself, so every unknown path yields the page.
// Null when none of these is in the table (an empty table).
const AssetEntry* find_asset(const AssetTable& table, std::string_view path);

// The file's original bytes. Fails when the stored bytes are not valid Brotli or do not expand
// to the recorded size.
Result<std::string> read_asset(const AssetTable& table, const AssetEntry& entry);

// The content type the shell sends for a path, from its extension ("text/html; charset=utf-8",
// "text/javascript; charset=utf-8", "image/svg+xml", ...); "application/octet-stream" when the
// extension is unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace quillo::app
