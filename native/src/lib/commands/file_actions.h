// Handing found files to the desktop, and the user's usual folders. Shared by the commands and
// the assistant server mode; nothing here needs a window or touches the database.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/platform/launcher.h"
#include "lib/platform/result.h"

namespace quillo::commands {

inline constexpr char kFileGoneText[] = "This file was moved or deleted since it was indexed.";
inline constexpr char kRunnableShownText[] =
    "This file is a program or a launcher, so it was shown in its folder instead of being run.";

// One known folder offered at first start.
struct SuggestedFolder {
  std::string path;  // as the system reports it
  std::string name;  // "Documents", "Desktop", "Downloads" or "Pictures"

  bool operator==(const SuggestedFolder&) const = default;
};

// {"path":...,"name":...}, keys in this order.
nlohmann::ordered_json suggested_folder_to_json(const SuggestedFolder& folder);

// Opens the file at `path` with its default application, without waiting for it. Fails with
// kFileGoneText, starting nothing, when the path's metadata cannot be read (links followed);
// fails with the start failure's text when the opener cannot be started. A folder is opened
// like a file. A file that the opener would run instead of opening (platform::opener_would_run:
// an executable or a .desktop launcher) is never handed to it: it is shown in its folder as
// reveal_in_explorer does, and the answer is the failure kRunnableShownText, so that the page
// and the assistant tell the user why nothing opened (or the reveal's start failure text).
Status open_indexed_file(std::string_view path, const platform::LauncherPrograms& programs = {});

// Shows `path` selected in the file manager (or, failing that, opens its folder), without
// waiting. No existence check. Fails only with the start failure's text.
Status reveal_in_explorer(std::string_view path, const platform::LauncherPrograms& programs = {});

// The folder named `label` when `path` is given and names an existing directory (links
// followed); nothing otherwise.
std::optional<SuggestedFolder> existing_known_folder(std::string_view label,
                                                     const std::optional<std::string>& path);

// Documents, Desktop, Downloads and Pictures, in that order, keeping those that exist. Never
// fails.
std::vector<SuggestedFolder> suggested_folders();

// The running executable's full path as text (invalid UTF-8 replaced), or the system's failure
// text.
Result<std::string> mcp_command();

}  // namespace quillo::commands
