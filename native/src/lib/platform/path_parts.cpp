/*
 * Splits, joins and compares POSIX paths as plain bytes. Functions that return a string_view hand
 * back a slice of the caller's text, so that text has to outlive the result. final_component and
 * parent_folder strip trailing separators first, so "a/b/" and "a/b" split alike, and
 * last_component alternates between the two. Containment is tested in two ways: path_is_within
 * compares components, while path_text_is_within, lies_below_any and range_below work on the text
 * as written.
 */
#include "lib/platform/path_parts.h"

namespace quillo::platform {
namespace {

constexpr char kSeparator = '/';

// The next component of `path` from `pos`, the separators before it skipped; empty at the end.
std::string_view next_component(std::string_view path, size_t& pos) {
  while (pos < path.size() && path[pos] == kSeparator) ++pos;
  const size_t begin = pos;
  while (pos < path.size() && path[pos] != kSeparator) ++pos;
  return path.substr(begin, pos - begin);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == kSeparator; }

}  // namespace

std::string_view strip_trailing_separators(std::string_view path) {
  while (!path.empty() && path.back() == kSeparator) path.remove_suffix(1);
  return path;
}

std::string_view strip_trailing_separators_keep_root(std::string_view path) {
  const std::string_view stripped = strip_trailing_separators(path);
  // Only "" and text made wholly of separators strip to nothing; the first byte then gives "/" for
  // "//" and still "" for "".
  return stripped.empty() ? path.substr(0, 1) : stripped;
}

std::string_view final_component(std::string_view path) {
  path = strip_trailing_separators(path);
  const size_t slash = path.rfind(kSeparator);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string_view> last_component(std::string_view path) {
  while (true) {
    const std::string_view last = final_component(path);
    if (last.empty() || last == "..") return std::nullopt;
    if (last != ".") return last;
    // The text gets shorter on each pass, so the loop ends: "a/b/." becomes "a/b" and yields "b",
    // while "." has no parent and yields nothing.
    const std::optional<std::string_view> up = parent_folder(path);
    if (!up) return std::nullopt;
    path = *up;
  }
}

std::optional<std::string_view> parent_folder(std::string_view path) {
  path = strip_trailing_separators(path);
  const size_t slash = path.rfind(kSeparator);
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view parent = strip_trailing_separators(path.substr(0, slash));
  if (parent.empty()) return path.substr(0, 1);
  return parent;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!out.empty() && out.back() != kSeparator) out += kSeparator;
  out.append(name);
  return out;
}

bool path_is_within(std::string_view path, std::string_view folder) {
  if (folder.empty()) return true;
  if (is_absolute(path) != is_absolute(folder)) return false;
  size_t at_path = 0;
  size_t at_folder = 0;
  while (true) {
    const std::string_view want = next_component(folder, at_folder);
    if (want.empty()) return true;
    // A path that runs out first gives an empty component, which never equals the non-empty
    // `want`, so "/a" is not within "/a/b".
    if (next_component(path, at_path) != want) return false;
  }
}

bool path_text_is_within(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == kSeparator ||
         (!folder.empty() && folder.back() == kSeparator);
}

bool lies_below_any(std::string_view path, const std::unordered_set<std::string>& folders) {
  if (folders.empty()) return false;
  // Stopping at position 0 leaves out the root and keeps `slash - 1` from wrapping round.
  for (size_t slash = path.rfind(kSeparator); slash != std::string_view::npos && slash > 0;
       slash = path.rfind(kSeparator, slash - 1)) {
    if (folders.count(std::string(path.substr(0, slash)))) return true;
  }
  return false;
}

std::pair<std::string, std::string> range_below(std::string_view folder) {
  std::string low(folder);
  if (low.empty() || low.back() != kSeparator) low += kSeparator;
  std::string high = low;
  // For "/a" the bounds are "/a/" and "/a0": "/a/z" falls between them, while "/a-b" sorts before
  // the low end.
  high.back() = static_cast<char>(kSeparator + 1);
  return {std::move(low), std::move(high)};
}

}  // namespace quillo::platform
