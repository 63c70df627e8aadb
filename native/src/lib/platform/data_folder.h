// The application's per-user data folder and the index database in it. The desktop and the
// assistant server both find them here, so the two modes always open the same file.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/platform/result.h"

namespace quillo::platform {

// The application identifier, which names the data folder.
inline constexpr char kAppIdentifier[] = "com.brenmark.quillo";
// The index database's file name inside the data folder.
inline constexpr char kDatabaseFileName[] = "quillo.sqlite";
// The web view's stored data (the page's local storage) inside the data folder.
inline constexpr char kWebViewFolderName[] = "webview";

// <base>/<identifier>, where base is $XDG_DATA_HOME when it is an absolute path, else
// <home>/.local/share (home as home_folder() finds it), trailing slashes dropped ("/" as base
// gives "/<identifier>"). Fails with "no home folder is known for this user" when neither
// names a folder. Needs no environment beyond that: a process started without HOME still finds
// the folder through the user database.
Result<std::string> data_folder_for(std::string_view identifier);

// data_folder_for(kAppIdentifier) joined with kDatabaseFileName.
Result<std::string> database_path();

// The file list is the user's own business: the data folder and the folders in it are 0700, the
// database's files 0600, whatever the umask, so no other user of the machine can read them.

// Creates `folder` 0700, its missing parents with the usual modes (0777 less the umask), and
// narrows an existing `folder` to 0700. Fails with the system's text when it cannot be created;
// a failure to narrow an existing folder is not reported.
Status create_private_folder(const std::string& folder);

// Makes the data folder private: create_private_folder(folder), the folders `subfolders` names
// inside it narrowed to 0700 where they exist, and the database files <folder>/quillo.sqlite
// (created empty, 0600, when missing, since SQLite gives its -wal and -shm files the database
// file's mode), -wal, -shm and -journal narrowed to 0600 where they exist. Fails only when the
// folder cannot be created, with the system's text; a database file that cannot be made is
// left for the database's own open to report.
Status secure_data_folder(const std::string& folder,
                          std::initializer_list<std::string_view> subfolders = {});

}  // namespace quillo::platform
