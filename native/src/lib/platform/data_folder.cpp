#include "lib/platform/data_folder.h"

#include <cstdlib>
#include <optional>

#include "lib/platform/known_folders.h"

namespace quillo::platform {

Result<std::string> data_folder_for(std::string_view identifier) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    std::optional<std::string> home = home_folder();
    if (!home) return make_error("no home folder is known for this user");
    while (!home->empty() && home->back() == '/') home->pop_back();
    base = std::move(*home) + "/.local/share";
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + std::string(identifier);
}

Result<std::string> database_path() {
  Result<std::string> folder = data_folder_for(kAppIdentifier);
  if (!folder) return folder;
  return *folder + "/" + kDatabaseFileName;
}

}  // namespace quillo::platform
