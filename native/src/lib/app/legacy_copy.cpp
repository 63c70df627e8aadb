#include "lib/app/legacy_copy.h"

#include <optional>
#include <string_view>
#include <vector>

#include "lib/platform/data_folder.h"
#include "lib/platform/dir_walker.h"
#include "lib/platform/file_meta.h"
#include "lib/platform/file_steps.h"
#include "lib/platform/path_parts.h"
#include "lib/platform/unicode.h"

namespace quillo::app {
namespace {

// Temporary copies carry this prefix; they never match a name the program uses, and a leftover
// from an interrupted earlier copy is recognised and removed by the next copy.
constexpr std::string_view kPartialPrefix = ".legacy-copy-";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

void remove_leftover_partials(const std::string& folder) {
  auto names = platform::list_folder(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    if (name.starts_with(kPartialPrefix))
      (void)platform::remove_file(platform::join_path(folder, name));
  }
}

struct PlannedCopy {
  std::string source;
  std::string target;
};

}  // namespace

void copy_legacy_data(const std::string& data_folder) {
  const std::string folder(platform::strip_trailing_separators_keep_root(data_folder));
  // A data folder with no folder above it (the root, or a bare name) has no legacy one beside.
  const std::optional<std::string_view> parent = platform::parent_folder(folder);
  if (!parent) return;

  const std::string legacy = platform::join_path(*parent, kLegacyFolderName);
  const std::string database = platform::join_path(folder, platform::kDatabaseFileName);
  if (platform::path_exists(database)) return;
  if (!platform::is_folder(legacy)) return;

  if (!platform::create_folders(folder).ok() || !platform::is_folder(folder)) return;

  auto names = platform::list_folder(legacy);
  if (!names) return;
  std::vector<PlannedCopy> others;
  std::vector<PlannedCopy> database_copies;
  for (const std::string& name : *names) {
    const std::string source = platform::join_path(legacy, name);
    if (!platform::is_regular_file(source)) continue;
    const std::string target_name =
        replace_all(platform::lossy_utf8(name), kLegacyDatabaseName, platform::kDatabaseFileName);
    PlannedCopy copy{source, platform::join_path(folder, target_name)};
    (copy.target == database ? database_copies : others).push_back(std::move(copy));
  }

  remove_leftover_partials(folder);
  for (const auto* list : {&others, &database_copies}) {
    for (const PlannedCopy& copy : *list) {
      if (platform::path_exists(copy.target)) continue;
      // A failure skips the file: the next start tries it again.
      (void)platform::copy_file_exclusive(copy.source, folder, kPartialPrefix, copy.target);
    }
  }
}

}  // namespace quillo::app
