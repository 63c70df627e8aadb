// Pieces the command tests share: a command call through the dispatcher and its answer, a real
// file indexed through the commands' connection, and a poisoned database lock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "commands/scratch.h"
#include "lib/app/state.h"
#include "lib/commands/dispatcher.h"
#include "lib/index/store.h"
#include "support/fake_shell.h"

namespace quillo::testing {

struct Call {
  bool handled = false;
  std::shared_ptr<RecordingResponder> responder = std::make_shared<RecordingResponder>();

  std::optional<nlohmann::json> result() const { return responder->result(); }
  std::string text() const { return responder->json_text().value_or("<no json text>"); }
  std::string error() const { return responder->error().value_or("<no error>"); }
};

// Sends one command through the dispatcher without waiting for its answer; `handled` tells
// whether it knew the name.
inline Call start_call(app::Shell& shell, std::string name, const nlohmann::json& args) {
  Call out;
  app::InvokeRequest request;
  request.command = std::move(name);
  request.args = args;
  request.responder = out.responder;
  out.handled = commands::dispatch_command(shell, std::move(request));
  return out;
}

// start_call, then waits for the answer: commands that run on a worker answer after the
// dispatch has returned.
inline Call dispatch_call(app::Shell& shell, std::string name, const nlohmann::json& args) {
  Call out = start_call(shell, std::move(name), args);
  if (out.handled) {
    EXPECT_TRUE(out.responder->wait_for_answer());
  }
  return out;
}

// Writes `path` and indexes it under `root` through the commands' connection, as a pass would.
inline void index_real_file(app::AppState& state, const std::string& path,
                            const std::string& root) {
  write_file(path, "content of " + path);
  auto db = state.db.lock();
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(index::index_file(**db, path, root).ok());
}

// Poisons the commands' database lock the way a command that throws while holding it does.
inline void poison_db_lock(app::AppState& state) {
  try {
    auto db = state.db.lock();
    throw std::runtime_error("a command failed inside");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state.db.is_poisoned());
}

}  // namespace quillo::testing
