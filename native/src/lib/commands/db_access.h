// How commands reach the shared state and the commands' database connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/app/shell.h"
#include "lib/app/state.h"
#include "lib/index/store.h"
#include "lib/platform/result.h"

namespace quillo::commands {

// The text a command answers for a database failure: the database's own message, nothing
// added (the store already carries it as the failure's text).
std::string db_error_text(const Error& failure);

// The rejection when a command needs the application state before setup handed it over.
std::string state_not_managed_text(std::string_view command);

// The managed AppState, or state_not_managed_text.
Result<std::shared_ptr<app::AppState>> require_state(app::Shell& shell, std::string_view command);

// Runs `work(connection)` holding the state's database lock and returns what it returns (a
// Result). A poisoned lock answers "poisoned lock: another task failed inside" and `work` does
// not run. The lock is released when this returns; an exception thrown by `work` passes
// through and poisons the lock on its way out.
template <class Work>
auto with_db(app::AppState& state, Work&& work) -> std::invoke_result_t<Work, index::Connection&> {
  auto guard = state.db.lock();
  if (!guard) return guard.error();
  return work(**guard);
}

}  // namespace quillo::commands
