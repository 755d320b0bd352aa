// Whether a session gets the model-API gateway, and its start from the launch.

#include "commands/code/llm_gateway_gate.hpp"

#include <gtest/gtest.h>

#include <map>

#include "runtime/runtime.hpp"
#include "support/captured_debug_log.hpp"
#include "support/temp_env.hpp"

namespace vantrel::commands::code {
namespace {

config::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

constexpr const char* kBedrock =
    "--llm-gateway does not support Bedrock/Vertex routing — skipping (running without proxy)";
constexpr const char* kSensitive = "--llm-gateway is disabled for --sensitive sessions — skipping";
constexpr const char* kOrg = "--llm-gateway requires your organization to enable LLM gateway telemetry — skipping";

TEST(DecideLlmGateway, TheTable) {
  struct Case {
    LlmGatewayGateInputs inputs;
    std::map<std::string, std::string> env;
    bool start;
    std::optional<std::string> warning;
    std::string details;
  };
  const std::vector<Case> cases = {
      // headless × flag × sensitive × enabled
      {{true, false, false, true}, {}, true, std::nullopt, ""},
      {{false, true, false, true}, {}, true, std::nullopt, ""},
      {{true, true, false, true}, {}, true, std::nullopt, ""},
      {{false, false, false, true}, {}, false, std::nullopt, ""},
      {{true, false, true, true}, {}, false, std::nullopt, "headless gating: sensitive=true org_enabled=true"},
      {{true, false, false, false}, {}, false, std::nullopt, "headless gating: sensitive=false org_enabled=false"},
      {{false, true, true, true}, {}, false, kSensitive, "sensitive session"},
      {{true, true, true, false}, {}, false, kSensitive, "sensitive session"},
      {{false, true, false, false}, {}, false, kOrg, "org llm_gateway_enabled=false (or session offline)"},
      // Bedrock or Vertex routing, also for a headless run without the flag
      {{false, true, false, true},
       {{"CLAUDE_CODE_USE_BEDROCK", "1"}},
       false,
       kBedrock,
       "bedrock/vertex routing enabled"},
      {{true, false, false, true},
       {{"CLAUDE_CODE_USE_VERTEX", "yes"}},
       false,
       kBedrock,
       "bedrock/vertex routing enabled"},
      {{false, true, false, true},
       {{"CLAUDE_CODE_USE_BEDROCK", ""}, {"CLAUDE_CODE_USE_VERTEX", ""}},
       true,
       std::nullopt,
       ""},
      // The routing check comes only once the gateway is allowed.
      {{false, true, true, true}, {{"CLAUDE_CODE_USE_BEDROCK", "1"}}, false, kSensitive, "sensitive session"},
  };
  for (const Case& c : cases) {
    const LlmGatewayGate gate = decide_llm_gateway(c.inputs, env_of(c.env));
    const std::string what = ::testing::PrintToString(
        std::vector<bool>{c.inputs.headless, c.inputs.llm_gateway, c.inputs.sensitive, c.inputs.org_enabled});
    EXPECT_EQ(gate.start, c.start) << what;
    EXPECT_EQ(gate.warning, c.warning) << what;
    EXPECT_EQ(gate.log_details, c.details) << what;
    EXPECT_EQ(gate.log_event, c.details.empty() ? "" : "skipped") << what;
  }
}

TEST(LlmGatewayUpstream, TrimmedOrTheBuiltInAddress) {
  EXPECT_EQ(llm_gateway_upstream(env_of({{"ANTHROPIC_BASE_URL", "  http://x/ "}})), "http://x");
  EXPECT_EQ(llm_gateway_upstream(env_of({{"ANTHROPIC_BASE_URL", "http://x/api///"}})), "http://x/api");
  EXPECT_EQ(llm_gateway_upstream(env_of({{"ANTHROPIC_BASE_URL", " \t "}})), kDefaultModelApiUrl);
  EXPECT_EQ(llm_gateway_upstream(env_of({})), kDefaultModelApiUrl);
}

struct LaunchRig {
  LaunchRig() { session.llm_gateway_enabled = true; }
  std::unique_ptr<RunningLlmGateway> open(const std::map<std::string, std::string>& env_values) {
    const config::EnvLookup env = env_of(env_values);
    return open_llm_gateway({options, session, "org", nullptr, rt, terminal, env});
  }
  testing::TempHome home;
  runtime::Runtime rt;
  CodeSessionOptions options;
  StartedSession session;
  output::RecordingTerminal terminal;
};

TEST(OpenLlmGateway, StartsAnnouncesAndStops) {
  testing::CapturedDebugLog log;
  LaunchRig rig;
  rig.options.llm_gateway = true;
  auto gateway = rig.open({{"ANTHROPIC_BASE_URL", "http://127.0.0.1:1/"}});
  ASSERT_TRUE(gateway);
  EXPECT_TRUE(gateway->base_url().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(gateway->gateway().config().upstream_url, "http://127.0.0.1:1");
  EXPECT_FALSE(gateway->gateway().config().capture_bodies);
  EXPECT_NE(rig.terminal.errors.find("LLM gateway active: " + gateway->base_url() + "\n"), std::string::npos)
      << rig.terminal.errors;
  EXPECT_TRUE(log.has_line("GATEWAY", "upload: no session id — local logging only"));
  EXPECT_TRUE(log.has_line("GATEWAY", "started: endpoint=" + gateway->base_url()));
  gateway->shutdown();
  EXPECT_FALSE(gateway->gateway().running());
  gateway->shutdown();
}

TEST(OpenLlmGateway, QuietFullCaptureAndAPortInUse) {
  LaunchRig rig;
  rig.options.prompt = "say hi";
  rig.options.quiet = true;
  rig.session.capture_mode = "full";
  auto first = rig.open({});
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->gateway().config().capture_bodies);
  EXPECT_EQ(rig.terminal.errors, "");

  rig.options.llm_gateway_port = *first->gateway().bound_port();
  auto second = rig.open({});
  EXPECT_FALSE(second);
  EXPECT_NE(rig.terminal.errors.find("LLM gateway failed to start: Failed to bind to 127.0.0.1:" +
                                     std::to_string(*rig.options.llm_gateway_port) + ": "),
            std::string::npos)
      << rig.terminal.errors;
  EXPECT_NE(rig.terminal.errors.find(" — continuing without proxy\n"), std::string::npos);
}

TEST(OpenLlmGateway, ARefusalWarnsAndStartsNothing) {
  LaunchRig rig;
  rig.options.llm_gateway = true;
  rig.options.sensitive = true;
  EXPECT_FALSE(rig.open({}));
  EXPECT_NE(rig.terminal.errors.find(std::string(kSensitive) + "\n"), std::string::npos) << rig.terminal.errors;
}

}  // namespace
}  // namespace vantrel::commands::code
