// The application's per-user data folder and the index database in it. The desktop and the
// assistant server both find them here, so the two modes always open the same file.
#pragma once

#include <string>
#include <string_view>

#include "lib/platform/result.h"

namespace quillo::platform {

// The application identifier, which names the data folder.
inline constexpr char kAppIdentifier[] = "com.brenmark.quillo";
// The index database's file name inside the data folder.
inline constexpr char kDatabaseFileName[] = "quillo.sqlite";

// <base>/<identifier>, where base is $XDG_DATA_HOME when it is an absolute path, else
// <home>/.local/share (home as home_folder() finds it), trailing slashes dropped ("/" as base
// gives "/<identifier>"). Fails with "no home folder is known for this user" when neither
// names a folder. Needs no environment beyond that: a process started without HOME still finds
// the folder through the user database.
Result<std::string> data_folder_for(std::string_view identifier);

// data_folder_for(kAppIdentifier) joined with kDatabaseFileName.
Result<std::string> database_path();

}  // namespace quillo::platform
