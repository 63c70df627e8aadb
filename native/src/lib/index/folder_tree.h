// The folder tree: the folders directly below a parent, merged from what is on disk now and
// what the index holds, each with the number of indexed files anywhere beneath it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/index/records.h"
#include "lib/index/store.h"
#include "lib/platform/result.h"

namespace quillo::index {

// Child folder path text -> its entry, in byte order of the path.
using FolderChildMap = std::map<std::string, FolderChild>;

// The children of `parent_text` (trimmed of white space and trailing separators), ordered by
// path, each once: its subfolders on disk that the name rules admit (count 0 unless the index
// holds files there) and every first-level folder below it that holds indexed files. A blank
// parent lists the first-level folders of every scan root together. Folders that cannot be
// listed are skipped; only a database failure fails the call, with the database's message.
Result<std::vector<FolderChild>> list_folder_children(Connection& conn,
                                                      std::string_view parent_text);

// The path of the parent's immediate child that contains `folder`, or none when `folder` is
// not strictly below `parent` (byte-exact, whole components: ".../Workshop" is not below
// ".../Work").
std::optional<std::string> child_of_parent(std::string_view parent, std::string_view folder);

}  // namespace quillo::index
