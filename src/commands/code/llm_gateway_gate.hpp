#pragma once
// Whether a session gets the local model-API gateway, and its start.
//
//   LlmGatewayGate gate = decide_llm_gateway({.headless = …, .llm_gateway = …, …}, env);
//   if (!gate.start) { print gate.warning; log gate.log_event / gate.log_details; }
//
//   std::unique_ptr<RunningLlmGateway> gateway = open_llm_gateway({options, session, org, api, rt, terminal, env});
//   if (gateway) agent_env["ANTHROPIC_BASE_URL"] = gateway->base_url();
//   ...
//   if (gateway) gateway->shutdown();
//
// The gateway runs for a headless run (a prompt) or with --llm-gateway, and only when the
// organisation enables it for an online session that is not --sensitive and not routed through
// Bedrock or Vertex (CLAUDE_CODE_USE_BEDROCK / CLAUDE_CODE_USE_VERTEX set and not empty). Every
// refusal and failure is a yellow warning on standard error and a debug line; the session goes
// on without the gateway.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/code/code_flags.hpp"
#include "commands/code/service_session.hpp"
#include "config/environment.hpp"
#include "output/terminal.hpp"
#include "services/client/api_client.hpp"
#include "session/llm_gateway.hpp"

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::commands::code {

// The model provider's public API, the upstream when ANTHROPIC_BASE_URL is unset or blank.
inline constexpr std::string_view kDefaultModelApiUrl = "https://api.anthropic.com";

struct LlmGatewayGateInputs {
  bool headless = false;     // a prompt was given
  bool llm_gateway = false;  // --llm-gateway
  bool sensitive = false;    // --sensitive
  bool org_enabled = false;  // the organisation allows it (false offline)
};

struct LlmGatewayGate {
  bool start = false;
  std::optional<std::string> warning;  // the yellow line, when one is shown
  std::string log_event;               // the GATEWAY debug line ("skipped", …), empty for none
  std::string log_details;
};

LlmGatewayGate decide_llm_gateway(const LlmGatewayGateInputs& inputs, const config::EnvLookup& env);

// ANTHROPIC_BASE_URL without its surrounding white space and trailing "/", or the built-in
// address when it is unset or blank.
std::string llm_gateway_upstream(const config::EnvLookup& env);

// A started gateway, owned by the session run.
class RunningLlmGateway {
 public:
  RunningLlmGateway(runtime::Runtime& runtime, std::unique_ptr<session::LlmGateway> gateway);
  ~RunningLlmGateway();
  RunningLlmGateway(const RunningLlmGateway&) = delete;
  RunningLlmGateway& operator=(const RunningLlmGateway&) = delete;

  // "http://127.0.0.1:{port}".
  std::string base_url() const;
  // Waits for the gateway's shutdown (server 2 s, upload 5 s); blocks, never on an I/O thread.
  // Idempotent; never throws.
  void shutdown() noexcept;
  session::LlmGateway& gateway() { return *gateway_; }

 private:
  runtime::Runtime& runtime_;
  std::unique_ptr<session::LlmGateway> gateway_;
  bool stopped_ = false;
};

struct LlmGatewayLaunch {
  const CodeSessionOptions& options;
  const StartedSession& session;
  std::string org_id;
  std::shared_ptr<services::ApiClient> api;
  runtime::Runtime& runtime;
  output::Terminal& terminal;
  const config::EnvLookup& env;
  session::GatewayTuning tuning = {};
};

// Decides, starts, and announces the gateway; none when it does not run. Never throws.
std::unique_ptr<RunningLlmGateway> open_llm_gateway(const LlmGatewayLaunch& launch) noexcept;

}  // namespace vantrel::commands::code
