/*
 * Checks the settings document that build_hook_settings makes from a port, a secret and an
 * executable, and the sweep that deletes such documents once they are stale. The golden test
 * compares the whole text; the others each look at one rule, such as the limits, the shell quoting
 * or the default executable. The sweep test writes generated documents into a temporary directory,
 * one naming a port that listens and others a port that does not, and varies name, content, kind
 * and owner to see which files stay.
 */
#include "session/hook_settings.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "runtime/process_liveness.hpp"
#include "support/temp_env.hpp"

namespace vantrel::session {
namespace {

constexpr std::string_view fixed_secret = "0f1e2d3c-4b5a-4697-8877-665544332211";

TEST(HookSettings, GoldenDocument) {
  // nlohmann::json keeps object keys sorted, so env comes before hooks, the events are in
  // alphabetical order and "hooks" precedes "matcher", whatever order the code adds them in. The
  // --timeout in a command is one less than the timeout beside it, for example 4 and 5 for
  // Notification or 59 and 60 for SubagentStop.
  const std::string expected =
      R"({"env":{"VANTREL_HOOK_SECRET":"0f1e2d3c-4b5a-4697-8877-665544332211"},"hooks":{)"
      R"("Notification":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event Notification --port 41234 --timeout 4","timeout":5,"type":"command"}],)"
      R"("matcher":"*"}],)"
      R"("PermissionRequest":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event PermissionRequest --port 41234 --timeout 9","timeout":10,"type":"command"}],)"
      R"("matcher":"*"}],)"
      R"("PostToolUse":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event PostToolUse --port 41234 --timeout 9","timeout":10,"type":"command"}],)"
      R"("matcher":"*"}],)"
      R"("PostToolUseFailure":[{"hooks":[{"command":"/usr/local/bin/vantrel internal hook-handler --event PostToolUseFailure --port 41234 --timeout 9","timeout":10,"type":"command"}],)"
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
  // The path is given explicitly; left out, the document would name the running test program and
  // differ from machine to machine.
  const nlohmann::json settings = build_hook_settings(41234, fixed_secret, std::string("/usr/local/bin/vantrel"));
  EXPECT_EQ(settings.dump(), expected);
  // Written twice, the same text.
  EXPECT_EQ(build_hook_settings(41234, fixed_secret, std::string("/usr/local/bin/vantrel")).dump(), expected);
}

TEST(HookSettings, EveryEventOnceWithItsLimits) {
  // Port 0 is written as given, neither refused nor replaced.
  const nlohmann::json settings = build_hook_settings(0, "", std::string("/v"));
  EXPECT_EQ(settings["env"], nlohmann::json({{"VANTREL_HOOK_SECRET", ""}}));
  ASSERT_EQ(settings["hooks"].size(), 12u);
  std::set<std::string> names;
  for (const auto& [name, groups] : settings["hooks"].items()) {
    names.insert(name);
    ASSERT_EQ(groups.size(), 1u) << name;
    ASSERT_EQ(groups[0]["hooks"].size(), 1u) << name;
    const auto& hook = groups[0]["hooks"][0];
    // Two events have limits of their own and the other ten share 10. The command must carry one
    // less, so SubagentStop ends in --timeout 59.
    const int limit = name == "Notification" ? 5 : name == "SubagentStop" ? 60 : 10;
    EXPECT_EQ(hook["timeout"], limit) << name;
    EXPECT_EQ(hook["command"],
              "/v internal hook-handler --event " + name + " --port 0 --timeout " + std::to_string(limit - 1))
        << name;
  }
  // Object keys are unique, so a name listed twice in HOOK_EVENTS would leave fewer names here
  // than the table has entries.
  EXPECT_EQ(names.size(), HOOK_EVENTS.size());
  // The largest 16-bit port has to come out as a positive number.
  EXPECT_EQ(build_hook_settings(65535, "s", std::string("/v"))["hooks"]["Stop"][0]["hooks"][0]["command"],
            "/v internal hook-handler --event Stop --port 65535 --timeout 9");
}

TEST(HookSettings, TheExecutableIsQuotedOnlyWhenItMustBe) {
  // Letters, digits and characters such as / . _ + - leave the path bare; a space, ; or $ puts all
  // of it in single quotes, where a shell expands nothing. A single quote cannot stand inside
  // these, so it is written as close, escaped quote, open again: it's becomes it'\''s. Without a
  // path the plain name vantrel is used.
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
      // The space after the name makes the match exact: PostToolUseFailure would otherwise pass
      // for PostToolUse.
      EXPECT_TRUE(command.starts_with(c.command_start + " --event " + name + " ")) << command;
    }
  }
}

TEST(HookSettings, TheOwnExecutableByDefault) {
  const std::string own = runtime::process_executable(static_cast<std::uint32_t>(::getpid())).value();
  // Leaving the argument out is not the same as passing std::nullopt, which gives the plain name
  // vantrel. The expected path goes through shell_word because the build directory may contain
  // characters that need quoting.
  const nlohmann::json settings = build_hook_settings(1, fixed_secret);
  EXPECT_EQ(settings["hooks"]["Stop"][0]["hooks"][0]["command"],
            shell_word(own) + " internal hook-handler --event Stop --port 1 --timeout 9");
}

}  // namespace
}  // namespace vantrel::session

namespace vantrel::session {
namespace {

// A port that nothing accepts on: bound by the system, then released.
std::uint16_t closed_port() {
  // The socket is bound but never listens, and closing it gives the number back, so a connection
  // to that port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Hook secrets left by killed sessions go; a live session's file, other files, links and other
// users' files stay.
TEST(HookSettings, SweepRemovesOnlyStaleSettingsFiles) {
  vantrel::testing::TempDir dir("vantrel-sweep");
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Listening is enough to play the live session: the system completes connections into the
  // backlog, so no thread has to accept them. The socket stays open until the sweeps are done.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t live_port = ntohs(address.sin_port);
  // The two documents differ only in the port, so the port alone decides between the files
  // .tmpAAAAAA and .tmpBBBBBB.
  const std::string stale = build_hook_settings(closed_port(), fixed_secret, std::string("/v")).dump();
  const std::string live = build_hook_settings(live_port, fixed_secret, std::string("/v")).dump();

  // Only this file meets every condition. Of the others in this directory, .tmpBBBBBB names a live
  // port, .tmpCCCCCC has no hook commands, settings.json has a different kind of name, .tmpDDDDDD
  // is a link and .tmpEEEEEE has another owner.
  const auto stale_file = dir.write_file(".tmpAAAAAA", stale);
  const auto live_file = dir.write_file(".tmpBBBBBB", live);
  const auto other_file = dir.write_file(".tmpCCCCCC", R"({"env":{},"hooks":{}})");
  const auto named_file = dir.write_file("settings.json", stale);
  // Lies in a subdirectory and is the link's target, so it would vanish if the sweep followed
  // links and deleted what they point to.
  const auto target = dir.write_file("target/kept", stale);
  std::filesystem::create_symlink(target, dir.path() / ".tmpDDDDDD");
  const auto foreign_file = dir.write_file(".tmpEEEEEE", stale);
  // Giving a file to another user takes root rights; without them the test fails here, before the
  // sweep.
  ASSERT_EQ(::chown(foreign_file.c_str(), 65534, 65534), 0);

  EXPECT_EQ(sweep_stale_hook_settings(dir.path()), 1u);
  EXPECT_FALSE(std::filesystem::exists(stale_file));
  for (const auto& kept : {live_file, other_file, named_file, target, foreign_file}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
  // is_symlink looks at the link itself, whereas exists would follow it to the target.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / ".tmpDDDDDD"));
  // A missing directory means nothing to sweep and is not an error.
  EXPECT_EQ(sweep_stale_hook_settings(dir.path() / "missing"), 0u);
  ::close(listener);
}

}  // namespace
}  // namespace vantrel::session
