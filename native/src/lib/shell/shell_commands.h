// The shell's own page commands ("plugin:<module>|<command>"): the application's name, version
// and identifier, hiding and focusing the calling window, its readiness for held keys, the file
// and folder dialog, restarting the program, and checking for and installing updates.
//
// Whether a page may call one is decided before (the capability); these only carry it out. Each
// answers its call: a window that is gone is no failure (the call has nothing left to act on),
// a cancelled dialog answers null. A restart answers first and replaces the program a moment
// later; when the program's path is unknown it says so on the standard error stream and the
// program goes on, and when the program cannot be run again it says why and ends with code 1.
#pragma once

#include <string>
#include <vector>

#include "lib/app/config.h"
#include "lib/app/shell.h"
#include "lib/shell/core/update_session.h"
#include "lib/shell/windows.h"

namespace quillo::shell {

class ShellCommands {
 public:
  // `argv` and `program_path` (empty: unknown) are what a restart runs again. Everything given
  // must outlive the commands.
  ShellCommands(const app::AppConfig& config, WindowSet& windows, UpdateSession& updates,
                std::vector<std::string> argv, std::string program_path);

  // Runs the request from `window` when it names one of the shell's commands; false when not.
  bool run(ShellWindow& window, app::InvokeRequest& request);

 private:
  void open_dialog(ShellWindow& window, const nlohmann::json& args,
                   std::shared_ptr<app::Responder> responder);
  void restart();

  const app::AppConfig& config_;
  WindowSet& windows_;
  UpdateSession& updates_;
  std::vector<std::string> argv_;
  const std::string program_path_;
};

}  // namespace quillo::shell
