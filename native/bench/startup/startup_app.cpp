// The desktop application as it ships (the same setup, dispatcher and embedded front end) with
// the times of its start-up written to standard output, for startup_bench:
//   STARTUP setup-begin|setup-end <ms>           the setup step, run once the window exists
//   STARTUP request|answer <command> <ms>        each page command as it arrives and is answered
// Times are milliseconds of the system clock, so the driving script can set them against the
// moment it started the program and the moment the window appeared.
//
// With --prime=FOLDER it instead adds FOLDER as a scan root, waits for the indexing pass to end
// and exits, so that the measured runs start as a returning user's start does.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "lib/app/config.h"
#include "lib/app/setup.h"
#include "lib/app/state.h"
#include "lib/index/indexer.h"
#include "lib/index/store.h"
#include "lib/platform/clock.h"
#include "lib/shell/desktop.h"

namespace {

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void say(const std::string& what) {
  std::printf("STARTUP %s %lld\n", what.c_str(), now_ms());
  std::fflush(stdout);
}

class TimedResponder final : public quillo::app::Responder {
 public:
  TimedResponder(std::shared_ptr<quillo::app::Responder> inner, std::string command)
      : inner_(std::move(inner)), command_(std::move(command)) {}
  void resolve(nlohmann::json result) override {
    say("answer " + command_);
    inner_->resolve(std::move(result));
  }
  void reject(std::string text) override {
    say("answer " + command_);
    inner_->reject(std::move(text));
  }
  void resolve_json_text(std::string text) override {
    say("answer " + command_);
    inner_->resolve_json_text(std::move(text));
  }

 private:
  std::shared_ptr<quillo::app::Responder> inner_;
  std::string command_;
};

std::string g_prime_root;

quillo::Status prime(quillo::app::Shell& shell) {
  std::shared_ptr<quillo::app::AppState> state = shell.state();
  {
    auto db = state->db.lock();
    if (!db.ok()) return db.error();
    if (auto s = quillo::index::insert_scan_root(**db, g_prime_root, quillo::platform::unix_now());
        !s.ok()) {
      return s;
    }
  }
  quillo::index::request_reindex(state->index);
  std::thread([state, &shell] {
    while (state->index->running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    say("primed");
    shell.exit(0);
  }).detach();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--prime=", 8) == 0) g_prime_root = argv[i] + 8;
  }
  quillo::shell::ShellHooks hooks;
  hooks.setup = [](quillo::app::Shell& shell) {
    say("setup-begin");
    quillo::Status done = quillo::app::setup_application(shell);
    say("setup-end");
    if (done.ok() && !g_prime_root.empty()) return prime(shell);
    return done;
  };
  hooks.command_handler = [](quillo::app::Shell& shell, quillo::app::InvokeRequest request) {
    say("request " + request.command);
    request.responder = std::make_shared<TimedResponder>(request.responder, request.command);
    return quillo::shell::forward_invoke(shell, std::move(request));
  };
  hooks.window_event = quillo::shell::exit_when_main_closed;
  quillo::shell::run_desktop_shell(std::move(hooks), quillo::app::embedded_asset_table(), 1, argv);
}
