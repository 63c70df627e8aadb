// Every AI setting unset for one test, with the test's own values set on top.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/scratch.h"
#include "lib/ai/client.h"

namespace quillo::testing {

struct AiEnvValues {
  std::optional<std::string> base_url;
  std::optional<std::string> token;
  std::optional<std::string> key;
  std::optional<std::string> model;
};

class AiEnv {
 public:
  explicit AiEnv(const AiEnvValues& v = {}) {
    vars_.push_back(std::make_unique<ScopedEnv>(ai::kRelayBaseUrlVariable, v.base_url));
    vars_.push_back(std::make_unique<ScopedEnv>(ai::kRelayTokenVariable, v.token));
    vars_.push_back(std::make_unique<ScopedEnv>(ai::kOpenAiKeyVariable, v.key));
    vars_.push_back(std::make_unique<ScopedEnv>(ai::kOpenAiModelVariable, v.model));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace quillo::testing
