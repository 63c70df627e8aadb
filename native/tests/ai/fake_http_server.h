// A scripted in-process transport for the AI client's tests that only care about what is sent
// and how replies map; support/fake_http_server.h serves the ones that go through libcurl.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/ai/http.h"
#include "support/fake_http_server.h"

namespace quillo::testing {

// An in-process transport: records each post and answers with the next scripted outcome (the
// last one repeats).
class ScriptedTransport : public ai::HttpTransport {
 public:
  struct Outcome {
    std::optional<std::string> reach_error;  // post() fails with this
    int status = 200;
    std::optional<std::string> body;  // nullopt: reading the body fails
    std::string body_error = "the body broke off";
  };

  explicit ScriptedTransport(std::vector<Outcome> outcomes) : outcomes_(std::move(outcomes)) {}

  Result<std::unique_ptr<ai::HttpResponse>> post(const ai::HttpPost& post) override {
    posts.push_back(post);
    const Outcome& o = outcomes_[std::min(posts.size() - 1, outcomes_.size() - 1)];
    if (o.reach_error) return make_error(*o.reach_error);
    return std::unique_ptr<ai::HttpResponse>(std::make_unique<Response>(o));
  }

  std::vector<ai::HttpPost> posts;

 private:
  class Response : public ai::HttpResponse {
   public:
    explicit Response(Outcome o) : o_(std::move(o)) {}
    int status() const override { return o_.status; }
    Result<std::string> read_body() override {
      if (!o_.body) return make_error(o_.body_error);
      return *o_.body;
    }

   private:
    Outcome o_;
  };
  std::vector<Outcome> outcomes_;
};

// Outcome helpers.
inline ScriptedTransport::Outcome reply(int status, std::string body) {
  ScriptedTransport::Outcome o;
  o.status = status;
  o.body = std::move(body);
  return o;
}

}  // namespace quillo::testing
