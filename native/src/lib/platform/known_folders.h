// The user's home folder and usual folders (Documents, Desktop, Downloads, Pictures) from the
// XDG user directories.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillo::platform {

// The user's home folder: $HOME when it is an absolute path, else the user database's entry
// for this user when that is one; absent otherwise.
std::optional<std::string> home_folder();

enum class KnownFolder { kDocuments, kDesktop, kDownloads, kPictures };

// The folder's default name under the home folder ("Documents", ...).
std::string_view known_folder_default_name(KnownFolder folder);

// The value that user-dirs.dirs gives for `key`, read from the file's text: the last line of
// the form KEY="$HOME/sub" or KEY="/absolute" wins; backslash escapes inside the quotes are
// undone; "$HOME" is replaced by `home`. Absent when no line sets the key or the value has
// another form.
std::optional<std::string> user_dirs_value(std::string_view file_text, std::string_view key,
                                           std::string_view home);

// The folder's path for the current user, not checked for existence: the value in
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs), else the environment
// variable of the same key when it holds an absolute path, else <home>/<default name>.
// Absent when no home folder is known, and when the folder is set to the home folder itself
// (the XDG way of switching a folder off).
std::optional<std::string> known_folder_path(KnownFolder folder);

}  // namespace quillo::platform
