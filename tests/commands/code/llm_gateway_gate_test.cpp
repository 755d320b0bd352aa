// Whether a session gets the model-API gateway, and its start from the launch.

#include "commands/code/llm_gateway_gate.hpp"

#include <gtest/gtest.h>

#include <map>

#include "commands/code/llm_gateway_step.hpp"
#include "runtime/runtime.hpp"
#include "support/captured_debug_log.hpp"
#include "support/fake_model_api.hpp"
#include "support/fake_service.hpp"
#include "support/http_client.hpp"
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

TEST(StartLlmGateway, TheLaunchStepRelaysAndUploadsUnderTheSessionsOrganisation) {
  testing::TempHome home;
  testing::FakeModelApi model;
  testing::FakeService service;
  const std::string records_path = "/api/v1/org-1/observability/sessions/sess-1/gateway_requests";
  service.on("POST", records_path).reply(200, R"({"data":{"accepted":1,"rejected":0}})");
  auto api = services::ApiClient::create({.base_url = service.url()});
  api->set_token("tok");
  runtime::Runtime rt;
  CodeSessionOptions options;
  options.prompt = "say hi";  // headless: no flag needed
  StartedSession session;
  session.service_session_id = "sess-1";
  session.llm_gateway_enabled = true;
  ProjectRegistration registration;
  registration.org_id = "org-1";
  output::RecordingTerminal terminal;
  const config::EnvLookup env = env_of({{"ANTHROPIC_BASE_URL", model.url() + "/"}});
  {
    LlmGatewayHolder gateway(start_llm_gateway({options, session, registration, api, rt, terminal, env}));
    ASSERT_TRUE(gateway) << terminal.errors;
    const std::string url = gateway.get()->base_url();
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    const auto answer = testing::http_request(port, "POST", "/v1/messages",
                                              R"({"model":"claude-x","messages":[{"role":"user","content":"hi"}]})",
                                              {{"Content-Type", "application/json"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(model.requests().size(), 1u);
  }  // the holder shuts the gateway down: the last batch goes out
  const auto uploads = service.requests("POST", records_path);
  ASSERT_EQ(uploads.size(), 1u);
  const nlohmann::json body = uploads[0].json();
  ASSERT_EQ(body["requests"].size(), 1u);
  EXPECT_EQ(body["requests"][0]["input_tokens"], 120);
  EXPECT_EQ(body["requests"][0]["output_tokens"], 30);
}

}  // namespace
}  // namespace vantrel::commands::code
