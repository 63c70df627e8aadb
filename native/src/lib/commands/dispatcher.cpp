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

// The answer is built first and sent after the command has returned, so every lock the command
// took is released before the page hears of it; an exception unwinding through a held database
// lock poisons it on the way out.
void run_and_answer(const CommandEntry& command, app::Shell& shell,
                    const app::InvokeRequest& request) {
  Answer answer = make_error(std::string());
  try {
    answer = command.sync(shell, request.args, command.name);
  } catch (const std::exception& e) {
    answer = make_error(unexpected_failure_text(command.name, e.what()));
  } catch (...) {
    answer = make_error(unexpected_failure_text(command.name, nullptr));
  }
  if (!request.responder) return;
  if (answer.ok()) {
    request.responder->resolve_json_text(std::move(answer).value());
  } else {
    request.responder->reject(answer.error_text());
  }
}

// Runs `hand` that passes the request on to be answered elsewhere; when it fails, nobody else
// can answer the request, so it is answered here.
template <class Hand>
void hand_over(const CommandEntry& command, const std::shared_ptr<app::Responder>& responder,
               Hand&& hand) {
  try {
    hand();
  } catch (const std::exception& e) {
    if (responder) responder->reject(unexpected_failure_text(command.name, e.what()));
  } catch (...) {
    if (responder) responder->reject(unexpected_failure_text(command.name, nullptr));
  }
}

// Runs the command found for the request: on a worker when it may block, here otherwise.
void dispatch_entry(const CommandEntry& command, app::Shell& shell, app::InvokeRequest request) {
  if (command.runs == Runs::kOnWorker) {
    const std::shared_ptr<app::Responder> responder = request.responder;
    hand_over(command, responder, [&] {
      shell.spawn_blocking([&shell, &command, request = std::move(request)] {
        run_and_answer(command, shell, request);
      });
    });
  } else {
    run_and_answer(command, shell, request);
  }
}

}  // namespace

bool dispatch_command(app::Shell& shell, app::InvokeRequest request) {
  const CommandEntry* command = find_command(request.command);
  if (command == nullptr) return false;
  dispatch_entry(*command, shell, std::move(request));
  return true;
}

bool dispatch_from(std::span<const CommandEntry> table, app::Shell& shell,
                   app::InvokeRequest request) {
  const CommandEntry* command = find_command_in(table, request.command);
  if (command == nullptr) return false;
  dispatch_entry(*command, shell, std::move(request));
  return true;
}

}  // namespace quillo::commands
