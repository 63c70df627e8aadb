// The desktop application's shared state: AppState, held by the shell for the whole run and
// handed to every command. The part that the indexing thread and the folder watcher share with
// the commands is index::IndexShared.
//
// Locks: AppState::db guards the commands' connection; IndexShared's own locks are described
// in its header. No code holds two of them at once. Each is poisoned when a holder throws
// inside it.
#pragma once

#include <memory>
#include <string>

#include "lib/index/index_shared.h"
#include "lib/index/store.h"
#include "lib/platform/poison_mutex.h"

namespace quillo::app {

// The application state: one per desktop run, created by setup and never replaced.
struct AppState {
  AppState(std::string db_path, std::shared_ptr<index::IndexShared> index, index::Connection db)
      : db_path(std::move(db_path)), index(std::move(index)), db(std::move(db)) {}

  // The database file, for work that opens a connection of its own (the duplicate search).
  const std::string db_path;
  const std::shared_ptr<index::IndexShared> index;
  // The commands' connection; a command holds this for all of its database work.
  platform::PoisonMutex<index::Connection> db;
};

}  // namespace quillo::app
