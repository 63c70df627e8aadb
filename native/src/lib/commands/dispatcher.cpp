#include "lib/commands/dispatcher.h"

#include <exception>
#include <string>

#include "lib/commands/command_table.h"

namespace quillo::commands {
namespace {

std::string unexpected_failure_text(std::string_view name, const char* what) {
  std::string text = "Command " + std::string(name) + " failed unexpectedly";
  if (what != nullptr && *what != '\0') {
    text += ": ";
    text += what;
  }
  return text;
}

}  // namespace

bool dispatch_command(app::Shell& shell, app::InvokeRequest request) {
  const CommandEntry* command = find_command(request.command);
  if (command == nullptr) return false;
  return dispatch_from(std::span<const CommandEntry>(command, 1), shell, std::move(request));
}

bool dispatch_from(std::span<const CommandEntry> table, app::Shell& shell,
                   app::InvokeRequest request) {
  const CommandEntry* command = find_command_in(table, request.command);
  if (command == nullptr) return false;

  const std::shared_ptr<app::Responder> responder = request.responder;
  if (command->async != nullptr) {
    try {
      command->async(shell, request);
    } catch (const std::exception& e) {
      // Handing the request over failed before anyone could answer it.
      if (responder) responder->reject(unexpected_failure_text(command->name, e.what()));
    } catch (...) {
      if (responder) responder->reject(unexpected_failure_text(command->name, nullptr));
    }
    return true;
  }

  // The answer is built first and sent after the command has returned, so every lock the
  // command took is released before the page hears of it; an exception unwinding through a
  // held database lock poisons it on the way out.
  Answer answer = make_error(std::string());
  try {
    answer = command->sync(shell, request.args, command->name);
  } catch (const std::exception& e) {
    answer = make_error(unexpected_failure_text(command->name, e.what()));
  } catch (...) {
    answer = make_error(unexpected_failure_text(command->name, nullptr));
  }
  if (responder) {
    if (answer.ok()) {
      responder->resolve_json_text(std::move(answer).value());
    } else {
      responder->reject(answer.error_text());
    }
  }
  return true;
}

}  // namespace quillo::commands
