#include "commands/code/llm_gateway_step.hpp"

#include "output/debug_log.hpp"

namespace vantrel::commands::code {

std::unique_ptr<LlmGatewayHandle> start_llm_gateway(const LlmGatewayStepInputs& inputs) noexcept {
  // The gateway is not part of the program yet: every session talks to the provider directly.
  (void)inputs;
  output::debug_log("GATEWAY", "{}: {}", "skipped", "gateway not available in this build");
  return nullptr;
}

}  // namespace vantrel::commands::code
