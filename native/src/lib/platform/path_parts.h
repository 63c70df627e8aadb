// Pieces of POSIX path text, taken as bytes (no file-system access, no normalisation).
#pragma once

#include <optional>
#include <string_view>

namespace quillo::platform {

// The last component of `path`, trailing slashes ignored: "a/b.txt" -> "b.txt", "a/b/" -> "b",
// "b" -> "b". Absent when there is none: "", "/", and a path ending in ".." (".." names no
// entry of its own). A final "." is skipped, so "a/b/." gives "b".
std::optional<std::string_view> last_component(std::string_view path);

}  // namespace quillo::platform
