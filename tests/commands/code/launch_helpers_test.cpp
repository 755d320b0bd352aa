// The helpers around the agent of a launch: its version, the context file of the active
// blueprint (with links planted where it goes), the private log, the summary, the headless
// arguments and the end of an agent's whole process tree.

#include "commands/code/launch_helpers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "commands/code/headless_run.hpp"
#include "errors/app_error.hpp"
#include "output/color.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_env.hpp"
#include "tui/pty/agent_command_line.hpp"
#include "tui/pty/pty_session.hpp"

namespace vantrel::commands::code {
namespace {

namespace fs = std::filesystem;
using types::api::BlueprintSummary;
using types::api::BlueprintTaskSummary;

// Pins down what the launch helpers produce, mostly by comparing whole texts and argument lists
// with literals, and uses real files and processes where the effect on the system matters. The
// file tests work in temporary directories and look at links, modes and leftovers on disk. The
// process tests put a shell script named claude first on PATH, start it with spawn_agent, learn
// the process ids from files it writes and end it with end_process_tree. Those pid files are also
// the signal that the processes are up, so they must be read before anything is ended.
TEST(AgentVersion, FromTheOutputOfVersion) {
  struct Case {
    std::string text;
    std::optional<std::string> version;
  };
  // A version is a word that starts with a digit and has a dot with something after it: "2025" has
  // no dot, "1.2." ends in one and "v2.0.1" starts with a letter. A banner line before the version
  // is skipped and the carriage return is not kept.
  for (const Case& c : {
           Case{"1.0.84 (Claude Code)\n", "1.0.84"},
           Case{"Claude Code version 2.1.0", "2.1.0"},
           Case{"Claude Code version: 2.1.0", std::nullopt},
           Case{"claude/2.0.14 linux-x64", "2.0.14"},
           Case{"banner\r\n1.0.0-beta.1\r\n", "1.0.0-beta.1"},
           Case{"v2.0.1", std::nullopt},
           Case{"2025", std::nullopt},
           Case{"1.2.", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(parse_agent_version(c.text), c.version) << c.text;
  }
  EXPECT_EQ(version_token("  2.0.14 (Claude Code)"), "2.0.14");
  EXPECT_EQ(version_token("1-rc"), std::nullopt) << "a dash needs a dot before it";
  EXPECT_EQ(version_token("1.0-rc"), "1.0-rc");
  // The bytes are two Greek letters in UTF-8, so the suffix can't be tested byte by byte as ASCII.
  EXPECT_EQ(version_token("1.0.0-\xce\xb2\xce\xb1 x"), "1.0.0-\xce\xb2\xce\xb1")
      << "letters of any script after a dash";
  // The byte 0xff never occurs in valid UTF-8; after the dot it counts as neither digit nor
  // letter, and no partial "1." is returned.
  EXPECT_EQ(version_token("1.\xff"), std::nullopt);
}

BlueprintSummary blueprint(std::optional<std::string> description) {
  BlueprintSummary summary;
  summary.name = "Checkout v2";
  summary.description = std::move(description);
  return summary;
}

constexpr std::string_view kFooter =
    "---\n*Auto-detected from project's active blueprint. Use `vantrel blueprint start <task-id>` for full task "
    "context.*\n";

TEST(BlueprintContext, TheText) {
  BlueprintTaskSummary first;
  first.name = "Cart";
  first.status = "in_progress";
  BlueprintTaskSummary second;
  second.name = "Pay";
  // The second task has no status and is shown as pending.
  EXPECT_EQ(blueprint_context_text(blueprint("Short."), {first, second}),
            "# Active Blueprint: Checkout v2\n\nShort.\n\n## Your Assigned Tasks\n\n- **Cart** (in_progress)\n"
            "- **Pay** (pending)\n\n" +
                std::string(kFooter));
  // Without a description and tasks both parts vanish, the task heading included, leaving title
  // and footer.
  EXPECT_EQ(blueprint_context_text(blueprint(std::nullopt), {}),
            "# Active Blueprint: Checkout v2\n\n" + std::string(kFooter));
  // 500 characters are kept whole; of 501 (two-byte characters here) the first 500 and "...".
  std::string five_hundred;
  // Each character is two bytes, so the text is 1000 bytes long. A limit counted in bytes would
  // cut it after 250 characters and fail here.
  for (int i = 0; i < 500; ++i) five_hundred += "\xc3\xa9";
  EXPECT_NE(blueprint_context_text(blueprint(five_hundred), {}).find(five_hundred + "\n\n---"), std::string::npos);
  const std::string text = blueprint_context_text(blueprint(five_hundred + "Z"), {});
  EXPECT_NE(text.find("\n\n" + five_hundred + "...\n\n---"), std::string::npos) << text;
  EXPECT_EQ(text.find("Z"), std::string::npos);
}

// `.claude` is not created by the fixture, so each test decides whether it is missing, a directory
// or a link.
class ContextFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path claude = dir.path() / ".claude";
  fs::path file = claude / "blueprint-context.md";
};

TEST_F(ContextFile, WrittenNewAndRemovedOnlyWhenAutoDetected) {
  // The parent directory does not exist yet, so the write has to create it as well.
  ASSERT_TRUE(write_new_blueprint_context(file, "# Active Blueprint: B\n"));
  EXPECT_EQ(testing::read_file(file), "# Active Blueprint: B\n");
  EXPECT_FALSE(write_new_blueprint_context(file, "# Active Blueprint: other\n")) << "never over a file";
  EXPECT_EQ(testing::read_file(file), "# Active Blueprint: B\n");
  remove_auto_blueprint_context(file);
  EXPECT_FALSE(fs::exists(file));

  // The heading tells the two kinds of file apart: "# Active Blueprint:" marks an auto-detected
  // one that may be removed, "# Blueprint:" one the user asked for.
  testing::write_file(file, "# Blueprint: from an explicit start\n");
  remove_auto_blueprint_context(file);
  EXPECT_TRUE(fs::exists(file)) << "a file of `blueprint start` stays";
  // Removing a file that is not there must pass quietly, without an exception.
  remove_auto_blueprint_context(claude / "missing.md");
}

TEST_F(ContextFile, PlantedLinksAreNeverFollowed) {
  testing::TempDir elsewhere;
  // A dangling link at the file's place: nothing is created through it.
  fs::create_directories(claude);
  fs::create_symlink(elsewhere.path() / "target.md", file);
  // A dangling link counts as present, although fs::exists, which follows links, would say false.
  // The presence check has to look at the link itself.
  EXPECT_TRUE(blueprint_context_present(file));
  EXPECT_FALSE(write_new_blueprint_context(file, "# Active Blueprint: B\n"));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "target.md"));
  // A link to an auto-detected file elsewhere is not removed, nor is its target.
  testing::write_file(elsewhere.path() / "target.md", "# Active Blueprint: theirs\n");
  // The target now carries the auto-detected heading, so a check that read through the link would
  // consider it removable.
  remove_auto_blueprint_context(file);
  EXPECT_TRUE(fs::exists(elsewhere.path() / "target.md"));
  EXPECT_TRUE(fs::is_symlink(file));
  // fs::remove takes away the link and not its target; the directory must then be empty for the
  // next line to work.
  fs::remove(file);
  fs::remove(claude);

  // A `.claude` that is a link to another directory: refused.
  fs::create_symlink(elsewhere.path(), claude);
  fs::remove(elsewhere.path() / "target.md");
  EXPECT_FALSE(write_new_blueprint_context(file, "# Active Blueprint: B\n"));
  // This is the name the file would have had if the write had gone through the linked directory.
  EXPECT_FALSE(fs::exists(elsewhere.path() / "blueprint-context.md"));
}

TEST(PrivateLog, CreatedOrTightenedToOwnerOnly) {
  testing::TempDir dir;
  const fs::path log = dir.path() / "s.log";
  { runtime::UniqueFd fd = open_private_log(log); }
  // The mode is 0600 as soon as the log has been created, without a later step.
  EXPECT_EQ(testing::file_mode(log), 0600u);
  ::chmod(log.c_str(), 0644);
  {
    runtime::UniqueFd fd = open_private_log(log);
    ASSERT_EQ(::write(fd.get(), "x", 1), 1);
  }
  // The file was 0644 before the second opening, so an existing log is tightened too, not just a
  // new one.
  EXPECT_EQ(testing::file_mode(log), 0600u);
  EXPECT_EQ(testing::read_file(log), "x");
  // The link points to a valid private log, so the refusal below can only be due to the link
  // itself.
  fs::create_symlink(log, dir.path() / "link.log");
  EXPECT_THROW(open_private_log(dir.path() / "link.log"), AppError);
  // A missing parent directory is an error here; unlike the context file, the log does not get one
  // created.
  EXPECT_THROW(open_private_log(dir.path() / "no" / "such.log"), AppError);
}

TEST(SessionSummary, ElapsedAndFigures) {
  // Zero parts are left out, and from one hour on the seconds are dropped: 3650 is 1h 0m 50s and
  // gives "1h", 3725 is 1h 2m 5s and gives "1h 2m".
  for (const auto& [seconds, text] : std::vector<std::pair<std::uint64_t, std::string>>{
           {59, "59s"}, {60, "1m"}, {75, "1m 15s"}, {3599, "59m 59s"}, {3650, "1h"}, {3725, "1h 2m"}, {7200, "2h"}}) {
    EXPECT_EQ(elapsed_text(seconds), text) << seconds;
  }
  EXPECT_EQ(token_count_text(999), "999");
  EXPECT_EQ(token_count_text(1000), "1K");
  // 15300 / 1000 = 15.3 keeps its decimal, while a round 1000 gives "1K" and not "1.0K".
  EXPECT_EQ(token_count_text(15300), "15.3K");
  EXPECT_EQ(token_count_text(2'000'000), "2M");

  const bool escapes = output::color_escapes_enabled();
  const std::string failed = session_summary_text(
      2, SessionStatistics{.elapsed_seconds = 3725, .total_tokens = 1500, .estimated_cost = 0.25}, "0123456789abcdef");
  // Colour escapes would split these literals, so the exact lines are compared only when colour is
  // off.
  if (!escapes) {
    // The figures in the text trace back to the call: 3725 seconds become "1h 2m", 1500 tokens
    // "1.5K", the cost gets three decimals and the session id is cut to its first eight
    // characters.
    EXPECT_NE(failed.find("session  \u26a0 exited 2  1h 2m\n"), std::string::npos) << failed;
    EXPECT_NE(failed.find("            1.5K tokens \u2022 $0.250\n"), std::string::npos) << failed;
    EXPECT_NE(failed.find("            session 01234567\n"), std::string::npos) << failed;
  }
  const std::string plain = session_summary_text(0, std::nullopt, std::nullopt);
  EXPECT_NE(plain.find("completed"), std::string::npos);
  EXPECT_EQ(plain.find("tokens"), std::string::npos);
  EXPECT_EQ(plain.find("session 0"), std::string::npos);
}

TEST(HeadlessArguments, InTheirOrder) {
  CodeSessionOptions options;
  options.prompt = "fix it";
  options.output_format = "stream-json";
  options.resume = std::optional<std::string>("abc");
  options.fork_session = true;
  options.continue_session = true;
  const std::vector<std::string> got = headless_arguments(options, "/s", "/m", "ctx");
  // Guards the fixed positions used below, up to begin() + 9.
  ASSERT_GE(got.size(), 10u);
  const std::vector<std::string> head(got.begin(), got.begin() + 7);
  // "--verbose" is not set in the options; it comes along with stream-json. The json case further
  // down does not have it.
  EXPECT_EQ(head, (std::vector<std::string>{"-p", "fix it", "--output-format", "stream-json", "--verbose", "--settings",
                                            "/s"}));
  EXPECT_EQ(got[7], "--mcp-config=/m");
  EXPECT_TRUE(got[8].starts_with("--allowedTools=mcp__vantrel__")) << got[8];
  // A space inside this single argument shows that it lists more than one tool.
  EXPECT_EQ(got[8].find(' ') == std::string::npos, false) << "every tool of the server";
  const std::vector<std::string> tail(got.begin() + 9, got.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--continue", "--resume", "abc", "--fork-session", "--append-system-prompt",
                                            "ctx"}));

  options.output_format = "text";
  // The outer optional is set and the inner one empty, which gives a bare "--resume". The reset()
  // further down clears the outer one, and the flag disappears.
  options.resume = std::optional<std::string>();
  options.fork_session = options.continue_session = false;
  EXPECT_EQ(headless_arguments(options, "/s", std::nullopt, std::nullopt),
            (std::vector<std::string>{"-p", "fix it", "--settings", "/s", "--resume"}));
  options.output_format = "json";
  options.resume.reset();
  EXPECT_EQ(headless_arguments(options, "/s", std::nullopt, std::nullopt),
            (std::vector<std::string>{"-p", "fix it", "--output-format", "json", "--settings", "/s"}));
}

// The three launches build the agent's command line in one place: the same forms for the same
// request, each launch passing only its own share.
TEST(AgentCommandLine, EachModeInTheSameOrderAndForms) {
  using tui::pty::AgentMode;
  using Words = std::vector<std::string>;
  // Resume without a session id: the outer optional holds an empty inner one, which differs from
  // an unset resume.
  const std::optional<std::optional<std::string>> picker = std::optional<std::string>();
  struct Case {
    std::string name;
    tui::pty::AgentCommandLine line;
    Words expected;
  };
  // The values are chosen to be awkward: "-ctx" and "-x" begin with a dash, "/m m" and "a b"
  // contain a space, and one prompt is empty, yet each must arrive unchanged. Headless puts the
  // system prompt after --continue, native puts it before --continue.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"interface, all",
       {.mode = AgentMode::Interface,
        .debug = true,
        .settings_file = "/s",
        .mcp_config_file = "/m",
        .skip_permissions = true,
        .chrome = true,
        .append_system_prompt = "-ctx"},
       {"--debug", "--settings", "/s", "--mcp-config=/m", "--dangerously-skip-permissions", "--chrome",
        "--append-system-prompt", "-ctx"}},
      {"native, all",
       {.mode = AgentMode::Native,
        .settings_file = "/s",
        .mcp_config_file = "/m",
        .skip_permissions = true,
        .chrome = true,
        .append_system_prompt = "ctx",
        .continue_session = true,
        .resume = std::optional<std::string>("abc"),
        .fork_session = true},
       {"--settings", "/s", "--mcp-config=/m", "--dangerously-skip-permissions", "--chrome", "--append-system-prompt",
        "ctx", "--continue", "--resume", "abc", "--fork-session"}},
      {"native, the picker",
       {.mode = AgentMode::Native, .settings_file = "/s", .resume = picker},
       {"--settings", "/s", "--resume"}},
      {"headless, stream-json",
       {.mode = AgentMode::Headless,
        .prompt = "-x",
        .output_format = "stream-json",
        .settings_file = "/s",
        .mcp_config_file = "/m m",
        .allowed_tools = "a b",
        .append_system_prompt = "ctx",
        .continue_session = true},
       {"-p", "-x", "--output-format", "stream-json", "--verbose", "--settings", "/s", "--mcp-config=/m m",
        "--allowedTools=a b", "--continue", "--append-system-prompt", "ctx"}},
      {"headless, text",
       {.mode = AgentMode::Headless, .prompt = "", .settings_file = "/s"},
       {"-p", "", "--settings", "/s"}},
      {"headless, json",
       {.mode = AgentMode::Headless, .prompt = "hi", .output_format = "json"},
       {"-p", "hi", "--output-format", "json"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tui::pty::agent_command_line(c.line), c.expected) << c.name;

  // The launches' own builders agree with it.
  NativeAgentRequest native{.settings_path = "/s", .mcp_config_path = "/m", .chrome = true, .resume = picker};
  EXPECT_EQ(native_agent_arguments(native), (Words{"--settings", "/s", "--mcp-config=/m", "--chrome", "--resume"}));
  tui::pty::AgentLaunch interface;
  interface.settings_file = "/s";
  interface.mcp_config_file = "/m";
  interface.append_system_prompt = "ctx";
  EXPECT_EQ(tui::pty::agent_arguments(interface),
            (Words{"--settings", "/s", "--mcp-config=/m", "--append-system-prompt", "ctx"}));
  CodeSessionOptions options;
  options.prompt = "hi";
  options.output_format = "text";
  const Words headless = headless_arguments(options, "/s", "/m", std::nullopt);
  // The list of allowed tools is the sixth word. It is left out of the comparison below, so adding
  // a tool does not break this test.
  ASSERT_EQ(headless.size(), 6u);
  EXPECT_EQ(Words(headless.begin(), headless.begin() + 5), (Words{"-p", "hi", "--settings", "/s", "--mcp-config=/m"}));
  // No form leaves a value of --mcp-config or --allowedTools as a word of its own.
  for (const Words& words : {native_agent_arguments(native), tui::pty::agent_arguments(interface), headless})
    for (std::size_t i = 0; i < words.size(); ++i)
      EXPECT_FALSE(words[i] == "--mcp-config" || words[i] == "--allowedTools") << i;
}

TEST(HeadlessArguments, ThePromptPreviewIsShortAndRedacted) {
  std::string cyrillic;
  for (int i = 0; i < 60; ++i) cyrillic += "\xd0\x96";
  // The limit counts bytes: 60 characters of two bytes are 120 bytes, and 25 whole characters fill
  // the 50.
  EXPECT_EQ(prompt_preview(cyrillic).size(), 50u);
  // 49 bytes plus a two-byte character make 51, so the limit falls inside that character. It is
  // dropped whole and 49 bytes remain.
  std::string split(49, 'a');
  split += "\xd0\x96";
  EXPECT_EQ(prompt_preview(split), std::string(49, 'a')) << "a character is never cut";
  // The text is shorter than the limit, so the secret is missing because it was masked and not
  // because it was cut off.
  const std::string preview = prompt_preview("use password=hunter2secret now");
  EXPECT_EQ(preview.find("hunter2"), std::string::npos) << preview;
}

// An agent stand-in on PATH that starts a long sleep of its own and ignores nothing.
class AgentTree : public ::testing::Test {
 protected:
  AgentTree() {
    // `$$` is the script's own pid. The members declared below, body and bin among them, are
    // already initialized when the constructor body runs.
    testing::write_file(bin.path() / "claude", "#!/bin/sh\necho $$ >\"$PID_DIR/agent\"\n" + body);
    // Without the execute bit the script could not be started through PATH.
    fs::permissions(bin.path() / "claude", fs::perms::owner_all);
  }
  // Signal 0 only tests for existence and also succeeds for a zombie. The state letter after the
  // name in /proc/<pid>/stat tells them apart, and Z counts as dead.
  static bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    return stat.find(") Z ") == std::string::npos;
  }
  // Polls for up to 5 seconds (100 × 50 ms). The size is checked too, because the shell creates
  // the file before echo writes to it, and an empty text would make stoi throw.
  pid_t read_pid(const std::string& name) {
    for (int i = 0; i < 100; ++i) {
      const fs::path file = dir.path() / name;
      if (fs::exists(file) && fs::file_size(file) > 0) return std::stoi(testing::read_file(file));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no pid file " << name;
    return -1;
  }
  // `exec` turns the inner shell into sleep under the same pid, so the recorded pid is that of the
  // long-running process. The second sleep keeps the script itself running.
  std::string body = "sh -c 'echo $$ >\"$PID_DIR/grandchild\"; exec sleep 300' &\nsleep 300\n";
  testing::TempDir bin;
  testing::TempDir dir;
  testing::ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
};

TEST_F(AgentTree, EndingTheAgentEndsWhatItStarted) {
  const AgentChild agent = spawn_agent({}, {{"PID_DIR", dir.path().string()}});
  const pid_t grandchild = read_pid("grandchild");
  // Equal pids show that spawn_agent reports the script's own process and not one in between.
  ASSERT_EQ(read_pid("agent"), agent.pid);
  ASSERT_TRUE(alive(grandchild));
  // At least three: the script, the sleep in the background and the one in the foreground.
  EXPECT_TRUE(process_tree(agent.pid).size() >= 3u);
  const auto started = std::chrono::steady_clock::now();
  const int status = end_process_tree(agent.pid, std::chrono::seconds(2));
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << status;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The grandchild is not a child of this test and can't be waited for, so its end is polled for
  // up to a second (50 × 20 ms).
  for (int i = 0; i < 50 && alive(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive(grandchild));
  // An unreaped zombie would still answer signal 0, so the error shows that its status was
  // collected.
  EXPECT_NE(::kill(agent.pid, 0), 0) << "the agent is reaped";
}

TEST_F(AgentTree, AProcessThatIgnoresTermIsKilledAfterTheGrace) {
  // The trap is set before the pid is written, so once read_pid returns, TERM is already ignored.
  // In the other order the signal could arrive too early and end the script.
  testing::write_file(bin.path() / "claude",
                      "#!/bin/sh\ntrap '' TERM\necho $$ >\"$PID_DIR/agent\"\nwhile :; do sleep 0.1; done\n");
  const AgentChild agent = spawn_agent({}, {{"PID_DIR", dir.path().string()}});
  ASSERT_EQ(read_pid("agent"), agent.pid);
  const auto started = std::chrono::steady_clock::now();
  const int status = end_process_tree(agent.pid, std::chrono::milliseconds(300));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // An earlier end would mean that SIGKILL was sent without granting the full 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

TEST(SpawnAgent, AMissingProgramIsAnIoError) {
  testing::TempDir empty;
  // PATH holds just an empty directory, so no installed agent can be found by accident.
  testing::ScopedEnv path{"PATH", empty.path().string()};
  try {
    // The failure must reach the caller as an exception from this call, not as a child that starts
    // and then exits.
    spawn_agent({"-p", "x"}, {});
    FAIL() << "spawned";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppError::Kind::Io);
  }
}

}  // namespace
}  // namespace vantrel::commands::code
