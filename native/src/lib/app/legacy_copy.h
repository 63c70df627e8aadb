// Bringing the former data folder's files over on a first start.
#pragma once

#include <string>

namespace quillo::app {

// The former data folder's name beside the data folder and its database name, which becomes
// platform::kDatabaseFileName in copied file names.
inline constexpr char kLegacyFolderName[] = "com.brenmark.brenqui";
inline constexpr char kLegacyDatabaseName[] = "brenqui.sqlite";

// When <data_folder>/quillo.sqlite does not exist and <parent of data_folder>/com.brenmark.
// brenqui is a folder, copies each regular file of that folder (links followed, sub-folders
// not entered) into data_folder, creating it first, with every "brenqui.sqlite" in its name
// replaced by "quillo.sqlite", unless the target already exists. Entries that map to the same
// target: the one listed first wins. The legacy folder is never changed.
//
// Each file is written under a temporary name in the data folder, flushed to disk and only then
// renamed to its target, so an interrupted copy never leaves a partial file under a real name.
// The file that becomes quillo.sqlite is copied after all the others: its presence is what
// stops later starts from copying, so everything that belongs with it must already be in place.
//
// Never fails: every error skips the file (or the whole copy) silently.
void copy_legacy_data(const std::string& data_folder);

}  // namespace quillo::app
