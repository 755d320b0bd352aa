/*
 * Adapts the gateway's launch code to the step's narrow interface: the inputs are rearranged into
 * a launch description, and a running gateway comes back inside a handle that forwards to it.
 */
#include "commands/code/llm_gateway_step.hpp"

#include <utility>

#include "commands/code/llm_gateway_gate.hpp"

namespace vantrel::commands::code {
namespace {

class RunningGatewayHandle final : public LlmGatewayHandle {
 public:
  explicit RunningGatewayHandle(std::unique_ptr<RunningLlmGateway> gateway) : gateway_(std::move(gateway)) {}
  std::string base_url() const override { return gateway_->base_url(); }
  void shutdown() noexcept override { gateway_->shutdown(); }

 private:
  // Owned here, so releasing the handle also shuts down a gateway that is still running.
  std::unique_ptr<RunningLlmGateway> gateway_;
};

}  // namespace

std::unique_ptr<LlmGatewayHandle> start_llm_gateway(const LlmGatewayStepInputs& inputs) noexcept {
  std::unique_ptr<RunningLlmGateway> gateway =
      open_llm_gateway({inputs.options, inputs.session, inputs.registration.org_id, inputs.api, inputs.runtime,
                        inputs.terminal, inputs.env});
  // Null is passed on unwrapped, because callers test the handle itself to learn whether a gateway
  // runs.
  if (!gateway) return nullptr;
  return std::make_unique<RunningGatewayHandle>(std::move(gateway));
}

}  // namespace vantrel::commands::code
