/*
 * Starts the program: the configuration is built on a helper thread, and the calling thread then
 * runs the shell with it. The two threads share one ConfigJob on the caller's stack, which needs
 * no lock because the caller reads it only after the join.
 */
#include "lib/shell/desktop.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "lib/app/setup.h"
#include "lib/commands/dispatcher.h"

namespace quillo::shell {

namespace {

// Empty until build_config stores its outcome, which tells "no result" from a build that failed.
struct ConfigJob {
  std::optional<Result<app::AppConfig>> result;
};

void* build_config(void* data) {
  // Linux allows 15 characters in a thread name; this one has 13.
  pthread_setname_np(pthread_self(), "quillo-config");
  static_cast<ConfigJob*>(data)->result.emplace(app::build_app_config());
  return nullptr;
}

[[noreturn]] void die(int code) {
  // _exit does not flush stdio, so buffered output is written out first.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace

void exit_when_main_closed(app::Shell& shell, std::string_view label, WindowEvent event) {
  if (label == "main" && event == WindowEvent::kDestroyed) shell.exit(0);
}

bool forward_invoke(app::Shell& shell, app::InvokeRequest request) {
  return commands::dispatch_command(shell, std::move(request));
}

void run_desktop_shell(ShellHooks hooks, const app::AssetTable& assets, int argc, char** argv) {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8 << 20 is 8,388,608 bytes, set here so that the size does not depend on the process's stack
  // limit.
  pthread_attr_setstacksize(&attr, std::size_t{8} << 20);
  pthread_t thread;
  // pthread_create returns its error number instead of setting errno, so the message below is made
  // from rc.
  const int rc = pthread_create(&thread, &attr, &build_config, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "Quillo: unable to create thread with 8MiB stack: %s\n",
                 std::strerror(rc));
    die(101);
  }
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    std::fprintf(stderr,
                 "Quillo: the generated application configuration failed during its "
                 "creation: %s\n",
                 job.result ? job.result->error_text().c_str() : "no result");
    die(101);
  }
  // GTK is started from here, on the calling thread; the helper has already ended.
  run_shell(std::move(*job.result).value(), assets, std::move(hooks), argc, argv);
}

}  // namespace quillo::shell

namespace quillo::shell {

void run_desktop_app(int argc, char** argv) {
  ShellHooks hooks;
  hooks.setup = [](app::Shell& shell) { return app::setup_application(shell); };
  hooks.command_handler = forward_invoke;
  hooks.window_event = exit_when_main_closed;
  run_desktop_shell(std::move(hooks), app::embedded_asset_table(), argc, argv);
}

}  // namespace quillo::shell
