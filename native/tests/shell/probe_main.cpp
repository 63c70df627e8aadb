// The desktop probe: the real shell over a small test page, with a few commands of its own that
// the page uses to report what it saw. Everything else goes where the program sends it.
#include <cstdio>
#include <string>

#include "lib/app/config.h"
#include "lib/app/setup.h"
#include "lib/shell/desktop.h"

using quillo::app::InvokeRequest;
using quillo::app::Shell;

namespace {

bool probe_command(Shell& shell, InvokeRequest request) {
  const std::string& c = request.command;
  if (c == "probe_report") {
    std::printf("PROBE %s %s\n", request.args.value("what", std::string("?")).c_str(),
                request.args["data"].dump(-1, ' ', true).c_str());
    std::fflush(stdout);
    request.responder->resolve(nullptr);
  } else if (c == "probe_echo") {
    request.responder->resolve(request.args);
  } else if (c == "probe_text") {
    request.responder->resolve_json_text(R"({"zeta":1,"alpha":"\u00e9","mid":[true,null]})");
  } else if (c == "probe_fail") {
    request.responder->reject("Please choose an existing folder.");
  } else if (c == "probe_emit") {
    // From a worker, as the indexing thread does.
    shell.spawn_blocking([&shell, event = request.args.value("event", std::string()),
                          payload = request.args["payload"], responder = request.responder] {
      shell.emit(event, payload);
      responder->resolve(nullptr);
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  quillo::shell::ShellHooks hooks;
  hooks.setup = [](Shell& shell) { return quillo::app::setup_application(shell); };
  hooks.command_handler = [](Shell& shell, InvokeRequest request) {
    if (request.command.starts_with("probe_")) return probe_command(shell, std::move(request));
    return quillo::shell::forward_invoke(shell, std::move(request));
  };
  hooks.window_event = quillo::shell::exit_when_main_closed;
  quillo::shell::run_desktop_shell(std::move(hooks), quillo::app::embedded_asset_table(), argc,
                                   argv);
}
