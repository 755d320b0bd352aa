/*
 * Decides from flags, session and environment whether a local gateway starts, then builds, starts
 * and announces it. open_llm_gateway turns the decision either into a warning and a log entry or
 * into a started gateway inside RunningLlmGateway, whose destructor shuts it down. A null result
 * covers refusal and failure alike. The upload context is set before the start, and the endpoint
 * is read after it.
 */
#include "commands/code/llm_gateway_gate.hpp"

#include <fmt/format.h>

#include <utility>

#include "errors/app_error.hpp"
#include "errors/exception_text.hpp"
#include "output/color.hpp"
#include "output/debug_log.hpp"
#include "runtime/runtime.hpp"
#include "text/white_space.hpp"

namespace vantrel::commands::code {
namespace {

using output::Color;
using output::Style;

// A variable set to empty text counts as unset. Any other text counts as set, so "0" and "false"
// do too.
bool is_set(const config::EnvLookup& env, std::string_view name) {
  const std::optional<std::string> value = env(name);
  return value && !value->empty();
}

void warn(output::Terminal& terminal, std::string_view text) {
  const Style yellow{.color = Color::Yellow};
  terminal.err(fmt::format("  {} {}\n", terminal.paint("⚠", yellow), terminal.paint(text, yellow)));
}

}  // namespace

LlmGatewayGate decide_llm_gateway(const LlmGatewayGateInputs& inputs, const config::EnvLookup& env) {
  const bool wanted = inputs.headless || inputs.llm_gateway;
  if (wanted && !inputs.sensitive && inputs.org_enabled) {
    // Routing is looked at only once everything else permits the gateway. The warning appears even
    // in a headless run that did not pass --llm-gateway.
    if (is_set(env, "CLAUDE_CODE_USE_BEDROCK") || is_set(env, "CLAUDE_CODE_USE_VERTEX")) {
      return {false, "--llm-gateway does not support Bedrock/Vertex routing — skipping (running without proxy)",
              "skipped", "bedrock/vertex routing enabled"};
    }
    return {true, std::nullopt, "", ""};
  }
  // From here on a condition has failed. Without the flag the user asked for nothing, so there is
  // no warning: an interactive run gets an empty result and no log entry, a headless one logs the
  // two inputs that decided it.
  if (!inputs.llm_gateway) {
    if (!inputs.headless) return {};
    return {false, std::nullopt, "skipped",
            fmt::format("headless gating: sensitive={} org_enabled={}", inputs.sensitive, inputs.org_enabled)};
  }
  // When sensitivity and the organisation both stand in the way, only sensitivity is named.
  if (inputs.sensitive) {
    return {false, "--llm-gateway is disabled for --sensitive sessions — skipping", "skipped", "sensitive session"};
  }
  // Only org_enabled == false can lead here: the flag makes the gateway wanted, and the sensitive
  // case has returned.
  return {false, "--llm-gateway requires your organization to enable LLM gateway telemetry — skipping", "skipped",
          "org llm_gateway_enabled=false (or session offline)"};
}

std::string llm_gateway_upstream(const config::EnvLookup& env) {
  const std::optional<std::string> value = env("ANTHROPIC_BASE_URL");
  if (!value || text::is_blank(*value)) return std::string(kDefaultModelApiUrl);
  // url is a view into value, so the result is copied out at the return. For example, " host/v1//
  // " becomes "host/v1".
  std::string_view url = text::trim_white_space(*value);
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

RunningLlmGateway::RunningLlmGateway(runtime::Runtime& runtime, std::unique_ptr<session::LlmGateway> gateway)
    : runtime_(runtime), gateway_(std::move(gateway)) {}

RunningLlmGateway::~RunningLlmGateway() {
  shutdown();
}

std::string RunningLlmGateway::base_url() const {
  return gateway_->endpoint().value_or("");
}

void RunningLlmGateway::shutdown() noexcept {
  if (stopped_) return;
  // Set before the blocking call, so a shutdown that throws is not tried again, not even by the
  // destructor.
  stopped_ = true;
  try {
    runtime_.block_on(gateway_->shutdown());
  } catch (...) {
    // A runtime that has stopped already has stopped the gateway's tasks with it.
    output::debug_log("GATEWAY", "shutdown did not finish: {}", current_exception_text());
  }
}

std::unique_ptr<RunningLlmGateway> open_llm_gateway(const LlmGatewayLaunch& launch) noexcept {
  try {
    const CodeSessionOptions& options = launch.options;
    // Only the presence of a prompt counts, so an empty one is headless too.
    const bool headless = options.prompt.has_value();
    const LlmGatewayGate gate = decide_llm_gateway(
        {headless, options.llm_gateway, options.sensitive, launch.session.llm_gateway_enabled}, launch.env);
    if (!gate.start) {
      if (gate.warning) warn(launch.terminal, *gate.warning);
      if (!gate.log_event.empty()) output::debug_logger::log_gateway(gate.log_event, gate.log_details);
      return nullptr;
    }
    // Bodies are captured only when the reported mode is exactly "full"; an absent mode compares
    // unequal.
    session::LlmGatewayConfig config{llm_gateway_upstream(launch.env), options.llm_gateway_port.value_or(0),
                                     launch.session.capture_mode == std::optional<std::string>("full")};
    output::debug_logger::log_gateway("phase", fmt::format("starting (requested_port={} capture_bodies={} headless={})",
                                                           config.requested_port, config.capture_bodies, headless));
    auto gateway = std::make_unique<session::LlmGateway>(launch.runtime, std::move(config), launch.tuning);
    // Uploads need both a session id and a client. With either absent the gateway still starts,
    // without an upload context.
    if (launch.session.service_session_id && launch.api) {
      gateway->set_upload_context({launch.org_id, *launch.session.service_session_id, launch.api});
    } else {
      output::debug_logger::log_gateway("upload", "no session id — local logging only");
    }
    // A failed start is caught separately so that the user sees the reason; the outer handler only
    // logs.
    try {
      gateway->start();
    } catch (const AppError& error) {
      warn(launch.terminal, fmt::format("LLM gateway failed to start: {} — continuing without proxy", error.message()));
      output::debug_logger::log_error("gateway", fmt::format("start failed: {}", error.message()));
      return nullptr;
    }
    // Wrapped before the endpoint check, so that from here on the destructor covers every way out.
    auto running = std::make_unique<RunningLlmGateway>(launch.runtime, std::move(gateway));
    const std::optional<std::string> endpoint = running->gateway().endpoint();
    if (!endpoint) {
      running->shutdown();
      warn(launch.terminal, "LLM gateway didn't bind a port — continuing without proxy");
      output::debug_logger::log_error("gateway", "no bound port after start");
      return nullptr;
    }
    if (!options.quiet) {
      launch.terminal.err(fmt::format("  {} LLM gateway active: {}\n",
                                      launch.terminal.paint("✓", Style{.color = Color::Green}),
                                      launch.terminal.paint(*endpoint, Style{.color = Color::Cyan})));
    }
    output::debug_logger::log_gateway("started", fmt::format("endpoint={}", *endpoint));
    return running;
  } catch (const std::exception& error) {
    output::debug_logger::log_error("gateway", fmt::format("start failed: {}", error.what()));
    return nullptr;
  }
}

}  // namespace vantrel::commands::code
