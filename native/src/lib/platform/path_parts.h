// Pieces of POSIX path text, taken as bytes (no file-system access, no normalisation): "/" is
// the only separator, a backslash is a character of a name, and text that is not UTF-8 is
// handled as any other bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace quillo::platform {

// `path` less its trailing separators: "/a/" -> "/a", "/" -> "", "" -> "".
std::string_view strip_trailing_separators(std::string_view path);

// The same, but the root stays a folder: "/a/" -> "/a", "//" -> "/", "/" -> "/", "" -> "".
std::string_view strip_trailing_separators_keep_root(std::string_view path);

// The text after the last separator, trailing separators ignored, as written: "a/b/" -> "b",
// "b" -> "b", "a/.." -> "..". Empty for "" and "/".
std::string_view final_component(std::string_view path);

// The last component of `path`, trailing slashes ignored: "a/b.txt" -> "b.txt", "a/b/" -> "b",
// "b" -> "b". Absent when there is none: "", "/", and a path ending in ".." (".." names no
// entry of its own). A final "." is skipped, so "a/b/." gives "b".
std::optional<std::string_view> last_component(std::string_view path);

// The folder holding what `path` names: the path less its last component (trailing separators
// ignored) and the separators before it, or "/" when only the root is left: "/a/b" -> "/a",
// "/a/b/" -> "/a", "/a" -> "/", "//a" -> "/", "/a//b" -> "/a", "a/b" -> "a". Separators inside
// the folder stay as written. Absent when no separator comes before the last component: "",
// "/", "a", "a/".
std::optional<std::string_view> parent_folder(std::string_view path);

// `folder` and `name` joined by one separator: "/a" + "b" -> "/a/b", "/a/" + "b" -> "/a/b",
// "/" + "b" -> "/b". An empty folder adds none: "" + "b" -> "b".
std::string join_path(std::string_view folder, std::string_view name);

// True when `path` is `folder` or lies below it, compared whole component by component
// ("/data/photos2" is not within "/data/photos"). Repeated and trailing separators make no
// difference, a leading one does ("a" is not within "/"), and every path is within "".
bool path_is_within(std::string_view path, std::string_view folder);

// The same question asked of the text as a unique index of path texts orders it: `path` is
// `folder` or begins with `folder` and a separator (one ending `folder` counts), exactly the
// paths range_below(folder) finds and the folder itself. Bytes are compared as they are, so
// "/a//b" is not within "/a/b" and "/a" is not within "/a/"; a caller that accepts such text
// strips or rewrites it first.
bool path_text_is_within(std::string_view path, std::string_view folder);

// True when `path` lies strictly below one of `folders` by its text: one of them is `path` cut
// at one of its separators (the leading one aside), so "/a/b/c" is below "/a/b" and "/a" but
// not "/a/b/c", "/a/" or "/".
bool lies_below_any(std::string_view path, const std::unordered_set<std::string>& folders);

// The bounds [low, high) of the path texts strictly below `folder` in byte order: `folder` and
// one separator, up to `folder` and '0', the byte after '/'. A separator already ending
// `folder` is not doubled. On a unique index of path texts the range finds exactly the paths
// below, whatever they hold ('_' and '%' included); for "/" the root's own text is the low end.
std::pair<std::string, std::string> range_below(std::string_view folder);

}  // namespace quillo::platform
