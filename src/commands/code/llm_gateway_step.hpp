#pragma once
// The launch step that may put the local model-API gateway between the agent and the model
// provider. The session run calls it once, right after the service session has started and
// before the launch preparation; it never fails the run (every failure is a yellow warning on
// standard error and a debug line, and the session goes on without the gateway).
//
//   std::unique_ptr<LlmGatewayHandle> gateway = start_llm_gateway({.options = options, …});
//   if (gateway) agent_env["ANTHROPIC_BASE_URL"] = gateway->base_url();
//   ... the agent runs ...
//   if (gateway) gateway->shutdown();   // on every way out, before the service session ends
//
// The step decides from: the headless flag (`options.prompt` present) and `--llm-gateway`
// (`options.llm_gateway`), `--sensitive`, `--llm-gateway-port`, `--quiet`; the organisation's
// permission and the capture mode that the service session reported (`session`); the
// environment (CLAUDE_CODE_USE_BEDROCK, CLAUDE_CODE_USE_VERTEX, ANTHROPIC_BASE_URL through
// `env`). The decision and the start are commands/code/llm_gateway_gate.hpp.

#include <memory>
#include <string>

#include "commands/code/code_flags.hpp"
#include "commands/code/project_registration.hpp"
#include "commands/code/service_session.hpp"
#include "config/environment.hpp"
#include "output/terminal.hpp"
#include "services/client/api_client.hpp"

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::commands::code {

// A running gateway, owned by the session run until the end of the session.
class LlmGatewayHandle {
 public:
  virtual ~LlmGatewayHandle() = default;
  // Where the agent sends its model requests: "http://127.0.0.1:{port}".
  virtual std::string base_url() const = 0;
  // Stops the gateway: the server gets 2 s to finish its requests, the upload of the usage
  // records 5 s. Blocks the calling thread (never an I/O thread of the runtime); idempotent;
  // never throws. The session run calls it on every way out of the launch, errors included.
  virtual void shutdown() noexcept = 0;
};

struct LlmGatewayStepInputs {
  const CodeSessionOptions& options;
  const StartedSession& session;  // service_session_id none: offline (the gateway would log locally only)
  const ProjectRegistration& registration;
  std::shared_ptr<services::ApiClient> api;  // for the upload of the usage records
  runtime::Runtime& runtime;                 // where the gateway's tasks run
  output::Terminal& terminal;                // warnings and the "LLM gateway active" line (standard error)
  const config::EnvLookup& env;
};

// Decides and starts; none when the gateway does not run. Never throws.
std::unique_ptr<LlmGatewayHandle> start_llm_gateway(const LlmGatewayStepInputs& inputs) noexcept;

// Owns the gateway of a run and shuts it down when it goes, so that no way out of the launch
// (return, exception) skips the shutdown; shutdown() may be called earlier to fix the order.
class LlmGatewayHolder {
 public:
  explicit LlmGatewayHolder(std::unique_ptr<LlmGatewayHandle> gateway) : gateway_(std::move(gateway)) {}
  ~LlmGatewayHolder() { shutdown(); }
  LlmGatewayHolder(const LlmGatewayHolder&) = delete;
  LlmGatewayHolder& operator=(const LlmGatewayHolder&) = delete;

  LlmGatewayHandle* get() const { return gateway_.get(); }
  explicit operator bool() const { return gateway_ != nullptr; }
  // Shuts the gateway down (once) and forgets it.
  void shutdown() noexcept {
    if (!gateway_) return;
    gateway_->shutdown();
    gateway_.reset();
  }

 private:
  std::unique_ptr<LlmGatewayHandle> gateway_;
};

}  // namespace vantrel::commands::code
