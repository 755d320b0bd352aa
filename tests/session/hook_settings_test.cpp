#include "session/hook_settings.hpp"

#include <gtest/gtest.h>

#include <set>

#include "runtime/process_liveness.hpp"

namespace vantrel::session {
namespace {

constexpr std::string_view fixed_secret = "0f1e2d3c-4b5a-4697-8877-665544332211";

TEST(HookSettings, GoldenDocument) {
  const std::string expected =
      R"({"env":{"VANTREL_HOOK_SECRET":"0f1e2d3c-4b5a-4697-8877-665544332211"},"hooks":{)"
      R"("Notification":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event Notification --port 41234 --timeout 4","timeout":5,"type":"command"}],)"
      R"("matcher":"*"}],)"
      R"("PermissionRequest":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event PermissionRequest --port 41234 --timeout 9","timeout":10,"type":"command"}],)"
      R"("matcher":"*"}],)"
      R"("PostToolUse":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event PostToolUse --port 41234 --timeout 9","timeout":10,"type":"command"}],)"
      R"("matcher":"*"}],)"
      R"("PreCompact":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event PreCompact --port 41234 --timeout 9","timeout":10,"type":"command"}],)"
      R"("matcher":"*"}],)"
      R"("PreToolUse":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event PreToolUse --port 41234 --timeout 9","timeout":10,"type":"command"}],)"
      R"("matcher":"*"}],)"
      R"("SessionEnd":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event SessionEnd --port 41234 --timeout 9","timeout":10,"type":"command"}],)"
      R"("matcher":"*"}],)"
      R"("SessionStart":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event SessionStart --port 41234 --timeout 9","timeout":10,"type":"command"}],)"
      R"("matcher":"*"}],)"
      R"("Stop":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event Stop --port 41234 --timeout 9","timeout":10,"type":"command"}],)"
      R"("matcher":"*"}],)"
      R"("SubagentStart":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event SubagentStart --port 41234 --timeout 9","timeout":10,"type":"command"}],)"
      R"("matcher":"*"}],)"
      R"("SubagentStop":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event SubagentStop --port 41234 --timeout 59","timeout":60,"type":"command"}],)"
      R"("matcher":"*"}],)"
      R"("UserPromptSubmit":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event UserPromptSubmit --port 41234 --timeout 9","timeout":10,"type":"command"}],)"
      R"("matcher":"*"}]}})";
  const nlohmann::json settings = build_hook_settings(41234, fixed_secret, std::string("/usr/local/bin/vantrel"));
  EXPECT_EQ(settings.dump(), expected);
  // Written twice, the same text.
  EXPECT_EQ(build_hook_settings(41234, fixed_secret, std::string("/usr/local/bin/vantrel")).dump(), expected);
}

TEST(HookSettings, EveryEventOnceWithItsLimits) {
  const nlohmann::json settings = build_hook_settings(0, "", std::string("/v"));
  EXPECT_EQ(settings["env"], nlohmann::json({{"VANTREL_HOOK_SECRET", ""}}));
  ASSERT_EQ(settings["hooks"].size(), 11u);
  std::set<std::string> names;
  for (const auto& [name, groups] : settings["hooks"].items()) {
    names.insert(name);
    ASSERT_EQ(groups.size(), 1u) << name;
    ASSERT_EQ(groups[0]["hooks"].size(), 1u) << name;
    const auto& hook = groups[0]["hooks"][0];
    const int limit = name == "Notification" ? 5 : name == "SubagentStop" ? 60 : 10;
    EXPECT_EQ(hook["timeout"], limit) << name;
    EXPECT_EQ(hook["command"],
              "/v internal hook-handler --event " + name + " --port 0 --timeout " + std::to_string(limit - 1))
        << name;
  }
  EXPECT_EQ(names.size(), HOOK_EVENTS.size());
  EXPECT_EQ(build_hook_settings(65535, "s", std::string("/v"))["hooks"]["Stop"][0]["hooks"][0]["command"],
            "/v internal hook-handler --event Stop --port 65535 --timeout 9");
}

TEST(HookSettings, TheExecutableIsQuotedOnlyWhenItMustBe) {
  struct Case {
    std::optional<std::string> executable;
    std::string command_start;
  } cases[] = {
      {"/usr/local/bin/vantrel", "/usr/local/bin/vantrel internal hook-handler"},
      {"/opt/a-b_c+d.1/vantrel", "/opt/a-b_c+d.1/vantrel internal hook-handler"},
      {"/opt/my tools/vantrel", "'/opt/my tools/vantrel' internal hook-handler"},
      {"/tmp/x;touch pwned/vantrel", "'/tmp/x;touch pwned/vantrel' internal hook-handler"},
      {"/tmp/$(id)`id`/vantrel", "'/tmp/$(id)`id`/vantrel' internal hook-handler"},
      {"/tmp/it's/vantrel", "'/tmp/it'\\''s/vantrel' internal hook-handler"},
      {std::nullopt, "vantrel internal hook-handler"},
  };
  for (const auto& c : cases) {
    const nlohmann::json settings = build_hook_settings(41234, fixed_secret, c.executable);
    for (const auto& [name, groups] : settings["hooks"].items()) {
      const std::string command = groups[0]["hooks"][0]["command"];
      EXPECT_TRUE(command.starts_with(c.command_start + " --event " + name + " ")) << command;
    }
  }
}

TEST(HookSettings, TheOwnExecutableByDefault) {
  const std::string own = runtime::process_executable(static_cast<std::uint32_t>(::getpid())).value();
  const nlohmann::json settings = build_hook_settings(1, fixed_secret);
  EXPECT_EQ(settings["hooks"]["Stop"][0]["hooks"][0]["command"],
            shell_word(own) + " internal hook-handler --event Stop --port 1 --timeout 9");
}

}  // namespace
}  // namespace vantrel::session
