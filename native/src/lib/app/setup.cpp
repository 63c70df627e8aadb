#include "lib/app/setup.h"

#include <memory>

#include "lib/app/legacy_copy.h"
#include "lib/app/quick_search.h"
#include "lib/app/state.h"
#include "lib/cleanup/executor.h"
#include "lib/commands/watching.h"
#include "lib/index/indexer.h"
#include "lib/index/schema_upgrade.h"
#include "lib/index/store.h"
#include "lib/index/watcher.h"
#include "lib/platform/data_folder.h"
#include "lib/platform/path_parts.h"

namespace quillo::app {

Status setup_application(Shell& shell) {
  Result<std::string> data_folder = shell.app_data_dir();
  if (!data_folder) {
    return with_context("Could not resolve app data directory: ", data_folder.error());
  }
  const std::string& folder = *data_folder;
  const std::string db_path = platform::join_path(folder, platform::kDatabaseFileName);

  copy_legacy_data(*data_folder);

  if (Status made = platform::secure_data_folder(*data_folder, {platform::kWebViewFolderName});
      !made) {
    return made.error();
  }
  // Made here, private, so that the first stash finds it rather than making it with the usual
  // modes; a failure shows when a stash needs it.
  (void)platform::create_private_folder(platform::join_path(folder, cleanup::kStashFolderName));

  Result<index::Connection> conn = index::open_index_connection(db_path);
  if (!conn) return conn.error();
  if (Status schema = index::ensure_schema(*conn); !schema) return schema.error();
  if (Status mapped = index::map_for_searches(*conn); !mapped) return mapped.error();

  // The shell outlives every thread that emits, so the emitter may keep a plain reference.
  Shell* emit_through = &shell;
  index::EventEmitter emitter(
      [emit_through](std::string_view event, const nlohmann::json& payload) {
        emit_through->emit(event, payload);
      });
  auto index_shared = std::make_shared<index::IndexShared>(db_path, std::move(emitter));
  // Rows left in an earlier release's form are rewritten beside the first pass, never here. A
  // database with nothing left to rewrite starts no thread; the state says while one runs.
  Result<bool> rewrite_pending = index::search_tokens_rewrite_pending(*conn);
  if (!rewrite_pending) return rewrite_pending.error();
  if (*rewrite_pending) {
    index_shared->rewriting = true;
    index::rewrite_search_tokens_in_background(db_path,
                                               [index_shared] { index_shared->rewriting = false; });
  }
  auto state = std::make_shared<AppState>(db_path, index_shared, std::move(*conn));
  shell.manage_state(state);

  index::request_reindex(index_shared);
  // Setting up the watcher walks every folder under the roots, which takes seconds on a large
  // home; on the main thread it would hold up every page request until it ended, so it runs
  // beside the first pass instead.
  commands::rebuild_watcher_in_background(index_shared);

  (void)register_quick_search_shortcut(shell);

  if (updater_configured(shell)) {
    if (Status registered = shell.register_updater(); !registered) return registered.error();
  }
  return {};
}

bool updater_configured(const Shell& shell) {
  return shell.plugin_settings().count("updater") != 0;
}

}  // namespace quillo::app
