// The commands the dispatcher serves, by name.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "lib/app/shell.h"
#include "lib/platform/result.h"

namespace quillo::commands {

// What a command that answers at once gives back: its result as compact JSON text, or its error
// text.
using Answer = Result<std::string>;

// A command that runs to its end inside the dispatch call. `args` is the request's argument
// object; `name` the command's name, for rejection texts.
using SyncCommand = Answer (*)(app::Shell& shell, const nlohmann::json& args,
                               std::string_view name);

// Where a SyncCommand runs. The main thread also runs the event loop, so a command that waits
// on the database lock, the disk, another process or the network runs on a worker instead and
// answers from there; the answer and its errors are the same either way.
enum class Runs { kOnMainThread, kOnWorker };

struct CommandEntry {
  std::string_view name;
  SyncCommand sync = nullptr;
  Runs runs = Runs::kOnMainThread;
};

// The command with exactly this name (bytes compared, case-sensitive), or null.
const CommandEntry* find_command(std::string_view name);

// The command of `table` with exactly this name, or null.
const CommandEntry* find_command_in(std::span<const CommandEntry> table, std::string_view name);

// dispatch_command over another table; the dispatcher's rules (answer exactly once, the
// exception edge) are tested through it with commands that fail on purpose.
bool dispatch_from(std::span<const CommandEntry> table, app::Shell& shell,
                   app::InvokeRequest request);

}  // namespace quillo::commands
