/*
 * Builds one level of the folder tree by filling a single map, keyed by child path, from two
 * sources. The disk comes first and gives entries with count 0. Then every row of the files table
 * is reduced to the first-level child that holds it, which raises that entry's count or adds an
 * entry the disk did not give. The map's key order becomes the order of the result.
 */
#include "lib/index/folder_tree.h"

#include "lib/index/name_rules.h"
#include "lib/index/query_vocabulary.h"
#include "lib/platform/dir_walker.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::index {
namespace {

constexpr std::string_view kIndexedPathsSql = "SELECT path, source_root FROM files";
constexpr std::string_view kRootPathsSql = "SELECT path FROM scan_roots";

// Paths here are POSIX: "/" is the only separator, and a backslash is a character of a name.
bool is_separator(char c) { return c == '/'; }

}  // namespace

// For parent "/a/Work/" and folder "/a/Work/x/y" the stripped parent has 7 characters, so pos
// starts at 7, moves to 8, end stops at 9, and the result is "/a/Work/x". A run of separators
// after the parent collapses to one.
std::optional<std::string> child_of_parent(std::string_view parent, std::string_view folder) {
  parent = platform::strip_trailing_separators(parent);
  folder = platform::strip_trailing_separators(folder);
  // The size test also keeps folder[pos] below in range.
  if (folder.empty() || folder.size() <= parent.size() || !folder.starts_with(parent)) {
    return std::nullopt;
  }
  size_t pos = parent.size();
  if (!is_separator(folder[pos])) return std::nullopt;
  while (pos < folder.size() && is_separator(folder[pos])) ++pos;
  if (pos == folder.size()) return std::nullopt;
  size_t end = pos;
  while (end < folder.size() && !is_separator(folder[end])) ++end;
  std::string child(parent);
  child += '/';
  child += folder.substr(pos, end - pos);
  return child;
}

namespace {

// Adds the subfolders of `folder` on disk to `children` (count 0; an existing entry stays):
// directories only, no symbolic links, only names the name rules admit. Reports no error.
void list_subfolders(std::string_view folder, FolderChildMap& children) {
  // Links not followed: a link to a folder is not a child here.
  const Result<std::vector<std::string>> names = platform::list_subfolders(folder);
  if (!names) return;
  for (const std::string& raw : *names) {
    const std::string name = platform::lossy_utf8(raw);
    if (!is_indexable_name(name)) continue;
    std::string path = platform::join_path(folder, name);
    children.try_emplace(path, FolderChild{path, name, 0});
  }
}

}  // namespace

Result<std::vector<FolderChild>> list_folder_children(Connection& conn,
                                                      std::string_view parent_text) {
  // Prepared before the disk is read, so a failure here returns without listing a folder.
  auto files = conn.prepare_cached(kIndexedPathsSql);
  if (!files.ok()) return files.error();

  const std::optional<std::string> base = trim_trailing_separators(std::string(parent_text));
  FolderChildMap children;
  if (base) {
    list_subfolders(*base, children);
  } else {
    auto roots = conn.prepare_cached(kRootPathsSql);
    if (!roots.ok()) return roots.error();
    Status listed = roots->for_each_row([&]() -> Status {
      auto root = roots->read_text(0);
      if (!root.ok()) return root.error();
      list_subfolders(*root, children);
      return {};
    });
    if (!listed.ok()) return listed.error();
  }

  Status counted = files->for_each_row([&]() -> Status {
    auto path = files->read_text(0);
    if (!path.ok()) return path.error();
    auto source_root = files->read_text(1);
    if (!source_root.ok()) return source_root.error();
    const std::optional<std::string_view> parent = platform::parent_folder(*path);
    const std::string_view folder = parent ? *parent : std::string_view(*source_root);
    // With a blank parent each file is measured against its own scan root, so one pass over the
    // rows serves all roots.
    const std::string_view under = base ? std::string_view(*base) : std::string_view(*source_root);
    std::optional<std::string> child = child_of_parent(under, folder);
    // A file lying directly in the parent, or outside it, belongs to no child and is not counted.
    if (!child) return {};
    // Disk and index entries merge only when join_path and child_of_parent spell the path
    // identically.
    auto [slot, fresh] = children.try_emplace(*child);
    if (fresh) {
      slot->second = FolderChild{*child, std::string(platform::final_component(*child)), 1};
    } else {
      slot->second.file_count += 1;
    }
    return {};
  });
  if (!counted.ok()) return counted.error();

  std::vector<FolderChild> out;
  out.reserve(children.size());
  for (auto& [path, child] : children) out.push_back(std::move(child));
  return out;
}

}  // namespace quillo::index
