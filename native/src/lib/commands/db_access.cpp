/*
 * Turns a missing application state into an error that names the command, and passes a database
 * failure on as its bare text, so either can be answered directly.
 */
#include "lib/commands/db_access.h"

namespace quillo::commands {

std::string db_error_text(const Error& failure) { return failure.text; }

std::string state_not_managed_text(std::string_view command) {
  return "Command " + std::string(command) + " cannot run before the application state is set up.";
}

Result<std::shared_ptr<app::AppState>> require_state(app::Shell& shell, std::string_view command) {
  std::shared_ptr<app::AppState> state = shell.state();
  if (!state) return make_error(state_not_managed_text(command));
  return state;
}

}  // namespace quillo::commands
