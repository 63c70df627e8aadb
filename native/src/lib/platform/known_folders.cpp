/*
 * Works out the user's folders from the environment, the user database and the user-dirs.dirs
 * file. known_folder_path() starts from home_folder(), passes the file's text to user_dirs_value()
 * and falls back step by step when that finds nothing. Nothing is cached, so a change in the file
 * or the environment shows at the next call.
 */
#include "lib/platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "lib/platform/path_parts.h"

namespace quillo::platform {
namespace {

// Absent when the file cannot be opened; an empty file gives an empty text, in which no key is
// found.
std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  // Holds the strings that `entry` points to. An entry too big for it makes getpwuid_r fail, which
  // counts as no home.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

namespace {

struct KnownFolderNames {
  KnownFolder folder;
  std::string_view key;
  std::string_view default_name;
};

constexpr KnownFolderNames kKnownFolderNames[] = {
    {KnownFolder::kDocuments, "XDG_DOCUMENTS_DIR", "Documents"},
    {KnownFolder::kDesktop, "XDG_DESKTOP_DIR", "Desktop"},
    {KnownFolder::kDownloads, "XDG_DOWNLOAD_DIR", "Downloads"},
    {KnownFolder::kPictures, "XDG_PICTURES_DIR", "Pictures"},
};

KnownFolderNames names_of(KnownFolder folder) {
  for (const KnownFolderNames& names : kKnownFolderNames) {
    if (names.folder == folder) return names;
  }
  // Reached only for a value without a row in the table.
  return {folder, "", ""};
}

// The key of the folder in user-dirs.dirs and the environment ("XDG_DOCUMENTS_DIR", ...).
std::string_view known_folder_key(KnownFolder folder) { return names_of(folder).key; }

}  // namespace

std::string_view known_folder_default_name(KnownFolder folder) {
  return names_of(folder).default_name;
}

std::optional<std::string> user_dirs_value(std::string_view file_text, std::string_view key,
                                           std::string_view home) {
  std::optional<std::string> result;
  size_t start = 0;
  // `start` moves past the line before any check can skip it, so the loop always advances; a last
  // line without a newline is read too.
  while (start <= file_text.size()) {
    size_t end = file_text.find('\n', start);
    if (end == std::string_view::npos) end = file_text.size();
    std::string_view line = trim_blanks(file_text.substr(start, end - start));
    start = end + 1;

    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, key.size()) != key) continue;
    // Only blanks may stand between key and '=', so a longer key with the same beginning is
    // skipped.
    line = trim_blanks(line.substr(key.size()));
    if (line.empty() || line.front() != '=') continue;
    line = trim_blanks(line.substr(1));
    if (line.size() < 2 || line.front() != '"') continue;
    line.remove_prefix(1);

    std::string value;
    bool closed = false;
    bool relative_to_home = false;
    if (line.substr(0, 5) == "$HOME") {
      relative_to_home = true;
      line.remove_prefix(5);
      // Refuses "$HOMEX/a" but lets "$HOME" alone through, which gives the home folder itself.
      if (!line.empty() && line.front() != '/' && line.front() != '"') continue;
    } else if (line.front() != '/') {
      continue;
    }
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      // An escaped quote becomes part of the value instead of closing it: a\"b gives a"b.
      if (c == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value += c;
      }
    }
    if (!closed) continue;
    // Replaces an earlier match; a malformed later line never gets here and leaves it standing.
    result = relative_to_home ? std::string(home) + value : value;
  }
  return result;
}

std::optional<std::string> known_folder_path(KnownFolder folder) {
  const std::optional<std::string> home = home_folder();
  if (!home) return std::nullopt;

  std::string config_home;
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v != nullptr && v[0] == '/') {
    config_home = v;
  } else {
    config_home = *home + "/.config";
  }

  // A std::string, because getenv() below needs terminated text.
  const std::string key(known_folder_key(folder));
  std::optional<std::string> path;
  if (const auto text = read_text_file(config_home + "/user-dirs.dirs")) {
    path = user_dirs_value(*text, key, *home);
  }
  if (!path) {
    if (const char* v = std::getenv(key.c_str()); v != nullptr && v[0] == '/') path = v;
  }
  if (!path) path = *home + "/" + std::string(known_folder_default_name(folder));

  // Both sides are stripped alike before comparing, so a trailing slash does not hide that the
  // folder is the home folder. `cleaned` points into `path`, so a copy is returned.
  const std::string_view cleaned = strip_trailing_separators_keep_root(*path);
  if (cleaned == strip_trailing_separators_keep_root(*home)) return std::nullopt;
  return std::string(cleaned);
}

}  // namespace quillo::platform
