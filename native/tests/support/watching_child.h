// The folder watcher over a database file in a child process of its own, as the desktop program
// runs it beside other processes, until the object is destroyed. Lets a test or a benchmark stop
// the watching process (SIGSTOP) or give the child fewer rights than the parent.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lib/index/index_shared.h"
#include "lib/index/watcher.h"

namespace quillo::testing {

class WatchingChild {
 public:
  // `prepare` runs in the child before it starts any thread, and answers why the child cannot
  // watch as asked (empty: it can). Fork from a process with no other thread running.
  WatchingChild(const std::string& db, const index::WatchSettings& settings,
                const std::function<std::string()>& prepare = {}) {
    int ready[2];
    int quit[2];
    if (pipe(ready) != 0 || pipe(quit) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(quit[1]);
      std::string problem = prepare ? prepare() : "";
      std::shared_ptr<index::IndexShared> shared;
      if (problem.empty()) {
        shared = std::make_shared<index::IndexShared>(db, index::EventEmitter());
        shared->watch_settings = settings;
        index::start_watching(shared);
      }
      problem += '\n';
      (void)!::write(ready[1], problem.data(), problem.size());
      char byte;
      while (::read(quit[0], &byte, 1) > 0) {
      }
      // Told to end: let a rescan it asked for finish, so that the index is left whole.
      if (shared) {
        if (auto guard = shared->watcher.lock(); guard.ok()) (*guard)->reset();
        while (shared->running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      _exit(0);
    }
    ::close(ready[1]);
    ::close(quit[0]);
    quit_ = quit[1];
    problem_ = pid_ < 0 ? "no child process could be started" : "";
    char byte = 0;
    while (pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte != '\n') problem_ += byte;
    ::close(ready[0]);
  }
  ~WatchingChild() {
    if (quit_ >= 0) ::close(quit_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  WatchingChild(const WatchingChild&) = delete;
  WatchingChild& operator=(const WatchingChild&) = delete;

  // Empty when the child watches; otherwise why it does not.
  const std::string& problem() const { return problem_; }
  // Stops the whole child process, as a stopped program is stopped, and waits until it is.
  void stop_process() {
    kill(pid_, SIGSTOP);
    int status = 0;
    waitpid(pid_, &status, WUNTRACED);
  }
  void continue_process() { kill(pid_, SIGCONT); }

 private:
  pid_t pid_ = -1;
  int quit_ = -1;
  std::string problem_;
};

}  // namespace quillo::testing
