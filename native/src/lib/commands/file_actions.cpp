/*
 * Hands indexed paths to the desktop and collects the user's usual folders. A path reaches the
 * default application only after two checks: it exists, and the opener would not run it. Folder
 * paths keep their raw bytes until the result is built.
 */
#include "lib/commands/file_actions.h"

#include "lib/platform/file_meta.h"
#include "lib/platform/known_folders.h"
#include "lib/platform/self_path.h"
#include "lib/platform/unicode.h"

namespace quillo::commands {

nlohmann::ordered_json suggested_folder_to_json(const SuggestedFolder& folder) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so these two assignments fix the order of the keys.
  out["path"] = folder.path;
  out["name"] = folder.name;
  return out;
}

Status open_indexed_file(std::string_view path, const platform::LauncherPrograms& programs) {
  if (!platform::path_exists(path)) return make_error(kFileGoneText);
  // The opener starts programs and launchers without asking, so a found file could run code the
  // user never meant to start; showing it lets the user decide.
  if (platform::opener_would_run(path)) {
    // A failed reveal returns its own error, so the text saying the file was shown is never
    // answered when showing it failed.
    if (Status shown = platform::show_in_file_manager(path, programs); !shown) return shown;
    return make_error(kRunnableShownText);
  }
  return platform::open_with_default_app(path, programs);
}

Status reveal_in_explorer(std::string_view path, const platform::LauncherPrograms& programs) {
  return platform::show_in_file_manager(path, programs);
}

std::optional<SuggestedFolder> existing_known_folder(std::string_view label,
                                                     const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  if (!platform::is_folder(*path)) return std::nullopt;
  // Converted only after the directory test, since replacing invalid UTF-8 can yield a path that
  // no longer names the folder.
  return SuggestedFolder{platform::lossy_utf8(*path), std::string(label)};
}

std::vector<SuggestedFolder> suggested_folders() {
  using platform::KnownFolder;
  std::vector<SuggestedFolder> folders;
  for (const KnownFolder folder : {KnownFolder::kDocuments, KnownFolder::kDesktop,
                                   KnownFolder::kDownloads, KnownFolder::kPictures}) {
    // Without a Desktop folder the list is Documents, Downloads, Pictures.
    if (auto found = existing_known_folder(platform::known_folder_default_name(folder),
                                           platform::known_folder_path(folder))) {
      folders.push_back(std::move(*found));
    }
  }
  return folders;
}

Result<std::string> mcp_command() {
  auto path = platform::executable_path();
  if (!path) return path.error();
  return platform::lossy_utf8(*path);
}

}  // namespace quillo::commands
