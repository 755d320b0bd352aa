#pragma once
// A fake of the model provider's Messages API for running the real agent offline: an HTTP server
// on 127.0.0.1 (port chosen by the system) that answers POST /v1/messages from a script of turns
// and records every request. Point the agent's ANTHROPIC_BASE_URL at url().
//
//   vantrel::testing::FakeModelApi model({
//       ModelTurn::tool("Read", {{"file_path", "/tmp/x/notes.txt"}}),   // first: a Read call
//       ModelTurn::say("The file says hello."),                       // after the tool result
//   });
//   ... run the agent ...
//   EXPECT_EQ(model.requests().size(), 2u);
//
// Which turn answers a request: the number of assistant messages already in the request's
// `messages` (0 for the prompt, 1 after the first tool result, …); past the end of the script the
// last turn answers again. An empty script answers every request with the text "hi".
//
// A request with "stream": true gets a server-sent event stream (message_start,
// content_block_start/delta/stop per block, message_delta, message_stop), any other a plain JSON
// message. Every answer carries a `request-id` header and usage figures (message_start's usage,
// output_tokens in message_delta). Other paths get 404 (the agent's optional HEAD /api/hello).
//
// Thread-safe; also a process: build/tests/fake_model_api (fake_model_api_main.cpp).

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "runtime/http_message.hpp"

namespace vantrel::testing {

struct ModelUsage {
  std::uint64_t input_tokens = 120;
  std::uint64_t output_tokens = 30;
  std::uint64_t cache_creation_input_tokens = 10;
  std::uint64_t cache_read_input_tokens = 5;
};

struct ModelToolUse {
  std::string name;
  nlohmann::json input = nlohmann::json::object();
};

struct ModelTurn {
  std::string text;                      // a text block (left out when empty and a tool is used)
  std::optional<ModelToolUse> tool_use;  // a tool call after the text: stop_reason "tool_use"
  ModelUsage usage;

  static ModelTurn say(std::string text) { return {std::move(text), std::nullopt, {}}; }
  static ModelTurn tool(std::string name, nlohmann::json input) {
    return {"", ModelToolUse{std::move(name), std::move(input)}, {}};
  }
};

// A script from JSON: an array of {"text", "tool_use": {"name", "input"}, "usage": {…}}, every key
// optional. Throws std::runtime_error on anything else.
std::vector<ModelTurn> model_script_from_json(const nlohmann::json& script);

class FakeModelApi {
 public:
  explicit FakeModelApi(std::vector<ModelTurn> script = {});
  ~FakeModelApi();
  FakeModelApi(const FakeModelApi&) = delete;
  FakeModelApi& operator=(const FakeModelApi&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"

  // Every request so far, in arrival order.
  std::vector<runtime::HttpRequest> requests() const;
  // Called with each request as it arrives (before the answer), on a server thread.
  void on_request(std::function<void(const runtime::HttpRequest&)> observer);

  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The events of one streamed answer, as "event: …\ndata: …\n\n" text, and the plain message.
std::string model_answer_stream(const ModelTurn& turn, const std::string& model, std::size_t number);
nlohmann::json model_answer_message(const ModelTurn& turn, const std::string& model, std::size_t number);

}  // namespace vantrel::testing
