/*
 * Runs install, status and uninstall of the plugin against a temporary home and project, with the
 * agent CLI replaced by a script that records its calls. A test sets up files and scripted answers
 * in a PluginRig, calls one command with the rig's terminal and seams, then compares three traces:
 * the text printed, the calls made and the files left on disk. The manifests are pinned byte for
 * byte by two constants that the generator test and the install test share. Most failure behaviour
 * is laid out in tables, with a fresh rig per case so that no output or call carries over.
 */
#include "commands/code_lsp/plugin_commands.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/code_lsp/plugin_settings.hpp"
#include "errors/app_error.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"

namespace vantrel::commands::code_lsp {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedCwd;
using testing::TempDir;
using testing::TempHome;
using testing::write_file;

using Args = std::vector<std::string>;

// Builds the result of a process that ran to its end. The start error and the signal keep their
// defaults, so the commands see a plain exit with this status.
runtime::ProcessResult answer(int exit_code, std::string out = {}, std::string err = {}) {
  runtime::ProcessResult result;
  result.exit_code = exit_code;
  result.stdout_text = std::move(out);
  result.stderr_text = std::move(err);
  return result;
}

// Builds the result of a program that could not be launched. ENOENT is the source of the "No such
// file or directory" text that the install failures below expect.
runtime::ProcessResult not_started() {
  runtime::ProcessResult result;
  result.start_error = ENOENT;
  return result;
}

// The agent CLI as a script: answers by the first two arguments after "plugin" ("marketplace add",
// "install --scope"), exit 0 with no output for anything unscripted; every call recorded.
struct ScriptedAgent {
  // The key is two arguments joined by one space: for {"plugin", "marketplace", "add", path} it is
  // "marketplace add". The path or the scope that follows is not part of it, so one answer serves
  // both scopes.
  std::map<std::string, runtime::ProcessResult> answers;
  // Kept in call order, so comparing the whole vector checks the sequence of the steps as well as
  // their arguments.
  std::vector<Args> calls;

  // The agent function holds a pointer to this object, so the ScriptedAgent must outlive the seams
  // it hands out. The executable path is copied into its lambda and has no such tie.
  PluginCommandSeams seams(std::string executable = "/opt/vantrel/bin/vantrel") {
    return {.agent =
                [this](const Args& args) {
                  // Recorded before the lookup, so a call that is scripted to fail still counts as
                  // made.
                  calls.push_back(args);
                  // A call with fewer than three arguments looks up the empty key instead of
                  // indexing past the end of the vector.
                  auto found = answers.find(args.size() >= 3 ? args[1] + " " + args[2] : "");
                  return found == answers.end() ? answer(0) : found->second;
                },
            .executable = [executable] { return executable; }};
  }
};

// A home with the agent's directory and a project as the working directory.
struct PluginRig {
  // The order of the members matters: the working directory is set from the project's path, so the
  // project must be built first. Destruction runs in reverse, which ends the ScopedCwd before its
  // directory goes.
  TempHome home;
  TempDir project{"vantrel-project"};
  ScopedCwd cwd{project.path()};
  output::RecordingTerminal terminal;
  ScriptedAgent agent;

  // These paths are spelled out here instead of being taken from the helpers in
  // plugin_settings.hpp, so a change of location in the commands shows up as a failing test.
  fs::path marketplace() const { return home.home() / ".claude/plugins/marketplaces/vantrel-local"; }
  fs::path marketplace_json() const { return marketplace() / ".claude-plugin/marketplace.json"; }
  fs::path plugin_json() const { return marketplace() / "plugins/vantrel-lsp/.claude-plugin/plugin.json"; }
  fs::path installed() const { return home.home() / ".claude/plugins/installed_plugins.json"; }
  fs::path user_settings() const { return home.home() / ".claude/settings.json"; }
};

// Expected text of plugin.json: two-space indent, keys in alphabetical order at each level and no
// newline after the last brace. The command is the default executable of ScriptedAgent::seams,
// which lets the install test reuse the constant.
const char* const kPluginJson = R"({
  "author": {
    "email": "dev@vantrel.test",
    "name": "vantrel"
  },
  "description": "Vantrel code intelligence - go-to-definition, symbol search for Rust, TypeScript, Ruby",
  "lspServers": {
    "vantrel": {
      "args": [
        "lsp",
        "start",
        "--stdio"
      ],
      "command": "/opt/vantrel/bin/vantrel",
      "extensionToLanguage": {
        ".cjs": "javascript",
        ".js": "javascript",
        ".jsx": "javascriptreact",
        ".mjs": "javascript",
        ".rb": "ruby",
        ".rs": "rust",
        ".ts": "typescript",
        ".tsx": "typescriptreact"
      }
    }
  },
  "name": "vantrel-lsp",
  "version": "1.0.0"
})";

// Expected text of marketplace.json. Its plugin entry repeats the fields of plugin.json and adds a
// category and a source. The source is relative to the marketplace directory, so
// "./plugins/vantrel-lsp" has to agree with the place where plugin_json() looks.
const char* const kMarketplaceJson = R"({
  "$schema": "http://127.0.0.1:9/marketplace.schema.json",
  "description": "Local marketplace for vantrel plugins",
  "name": "vantrel-local",
  "owner": {
    "email": "dev@vantrel.test",
    "name": "vantrel"
  },
  "plugins": [
    {
      "author": {
        "email": "dev@vantrel.test",
        "name": "vantrel"
      },
      "category": "development",
      "description": "Vantrel code intelligence - go-to-definition, symbol search for Rust, TypeScript, Ruby",
      "lspServers": {
        "vantrel": {
          "args": [
            "lsp",
            "start",
            "--stdio"
          ],
          "command": "/opt/vantrel/bin/vantrel",
          "extensionToLanguage": {
            ".cjs": "javascript",
            ".js": "javascript",
            ".jsx": "javascriptreact",
            ".mjs": "javascript",
            ".rb": "ruby",
            ".rs": "rust",
            ".ts": "typescript",
            ".tsx": "typescriptreact"
          }
        }
      },
      "name": "vantrel-lsp",
      "source": "./plugins/vantrel-lsp",
      "version": "1.0.0"
    }
  ]
})";

// Compares whole strings, so a change in key order, indent or line ending fails here as much as a
// changed value does.
TEST(PluginManifests, GoldenBytes) {
  EXPECT_EQ(plugin_manifest("/opt/vantrel/bin/vantrel", "dev@vantrel.test"), kPluginJson);
  EXPECT_EQ(marketplace_manifest("/opt/vantrel/bin/vantrel", "http://127.0.0.1:9/marketplace.schema.json",
                                 "dev@vantrel.test"),
            kMarketplaceJson);
}

// The path ends up in a JSON string, which must be valid UTF-8. The bytes c3 a9 encode one letter
// and pass unchanged, while ff fe can never occur in UTF-8, so that path is given up for the bare
// name, as is an empty one.
TEST(PluginManifests, PinnedBinaryFallsBackToTheBareName) {
  EXPECT_EQ(pinned_binary("/usr/local/bin/vantrel"), "/usr/local/bin/vantrel");
  EXPECT_EQ(pinned_binary("/home/d\xc3\xa9v/vantrel"), "/home/d\xc3\xa9v/vantrel");
  EXPECT_EQ(pinned_binary(""), "vantrel");
  EXPECT_EQ(pinned_binary("/tmp/\xff\xfe/vantrel"), "vantrel");
}

// Follows a first install in user scope from the files through the agent calls to the full printed
// text.
TEST(PluginInstall, WritesBothManifestsThenRegistersAndInstalls) {
  PluginRig rig;
  // Both variables must be set before install runs: their values go into the manifests, and the
  // two constants contain exactly these.
  rig.home.set_env("VANTREL_MARKETPLACE_SCHEMA_URL", "http://127.0.0.1:9/marketplace.schema.json");
  rig.home.set_env("VANTREL_CONTACT_EMAIL", "dev@vantrel.test");
  install(false, rig.terminal, rig.agent.seams());

  EXPECT_EQ(read_file(rig.marketplace_json()), kMarketplaceJson);
  EXPECT_EQ(read_file(rig.plugin_json()), kPluginJson);
  // The marketplace has to be added first, because the install call names the plugin as
  // plugin@marketplace and the agent must be able to resolve the second half.
  const std::vector<Args> expected_calls{
      {"plugin", "marketplace", "add", rig.marketplace().string()},
      {"plugin", "install", "--scope", "user", "vantrel-lsp@vantrel-local"},
  };
  EXPECT_EQ(rig.agent.calls, expected_calls);
  EXPECT_EQ(rig.terminal.written,
            "Installing vantrel-lsp plugin for Claude Code (user scope)...\n"
            "\n"
            "  \u2713 Created marketplace at " +
                rig.marketplace().string() +
                "\n"
                "  \u2713 Registered marketplace with Claude CLI\n"
                "  \u2713 Installed plugin via Claude CLI\n"
                "\n"
                "\u2713 vantrel-lsp plugin installed successfully!\n"
                "\n"
                "The plugin will be available in new Claude Code sessions.\n"
                "Claude Code will use the LSP tool for code intelligence.\n");
}

// Installs twice with different executables. The second run must put the new path into both
// manifests even though the agent reports that there is nothing left to do.
TEST(PluginInstall, ProjectScopeAndARepeatedRunRepinTheBinary) {
  PluginRig rig;
  // Nothing is scripted yet, so both agent calls of this first run succeed with exit 0.
  install(true, rig.terminal, rig.agent.seams("/old/vantrel"));
  // Exit status 1 together with an "already" message on stderr is taken as done: install goes on
  // and prints the "(or already exists)" lines instead of throwing.
  rig.agent.answers["marketplace add"] = answer(1, "", "Marketplace 'vantrel-local' already exists\n");
  rig.agent.answers["install --scope"] = answer(1, "", "Plugin is already installed\n");
  // Drops the first run's text so that the searches below can match the second run alone. The
  // recorded calls are not cleared, which is why the check looks at the last one.
  rig.terminal.written.clear();
  install(true, rig.terminal, rig.agent.seams("/new/vantrel"));

  EXPECT_EQ(rig.agent.calls.back(), (Args{"plugin", "install", "--scope", "project", "vantrel-lsp@vantrel-local"}));
  for (const fs::path& manifest : {rig.plugin_json(), rig.marketplace_json()}) {
    const std::string text = read_file(manifest);
    EXPECT_NE(text.find("\"command\": \"/new/vantrel\""), std::string::npos) << manifest;
    // The old path must be gone, which shows that the file was replaced and not added to.
    EXPECT_EQ(text.find("/old/vantrel"), std::string::npos) << manifest;
    EXPECT_NE(text.back(), '\n') << manifest;
  }
  EXPECT_NE(rig.terminal.written.find("(project scope)"), std::string::npos);
  EXPECT_NE(rig.terminal.written.find("  \u2713 Marketplace registered (or already exists)\n"), std::string::npos);
  EXPECT_NE(rig.terminal.written.find("  \u2713 Plugin installed (or already exists)\n"), std::string::npos);
}

// Install stops at the first agent step that fails and throws, with the lines of the finished
// steps already printed.
TEST(PluginInstall, FailuresOfTheAgentCli) {
  struct Case {
    const char* name;
    std::map<std::string, runtime::ProcessResult> answers;
    std::string error;    // the AppError's message
    std::string printed;  // a line that must be printed
    // One run means that install gave up at the marketplace step and never tried the plugin; two
    // means that the plugin step itself failed.
    std::size_t calls;    // agent runs made
  };
  // The last case follows foreign output into the message: the bytes e2 9c 98 are the UTF-8 form
  // of U+2718 and stay, the lone byte ff becomes the replacement character U+FFFD, and the
  // trailing newline is cut off.
  const Case cases[] = {
      {"no claude for marketplace add",
       {{"marketplace add", not_started()}},
       "Failed to run 'claude plugin marketplace add': No such file or directory. Is Claude CLI installed?",
       "  \u2713 Created marketplace at ",
       1},
      {"marketplace add fails",
       {{"marketplace add", answer(1, "", "boom\n")}},
       "Failed to register the marketplace with Claude CLI",
       "  ! Could not register the marketplace: boom\n",
       1},
      {"marketplace add killed without a word",
       {{"marketplace add",
         [] {
           // A process killed by a signal leaves no text on stderr, so the printed reason has to
           // come from the result itself: signal 9 gives "ended by signal 9".
           runtime::ProcessResult killed;
           killed.term_signal = 9;
           return killed;
         }()}},
       "Failed to register the marketplace with Claude CLI",
       "  ! Could not register the marketplace: ended by signal 9\n",
       1},
      {"no claude for install",
       {{"install --scope", not_started()}},
       "Failed to run 'claude plugin install': No such file or directory",
       "  \u2713 Registered marketplace with Claude CLI\n",
       2},
      {"install fails",
       {{"install --scope", answer(1, "", "\xe2\x9c\x98 Plugin \"vantrel-lsp\" not found in marketplace \xff\n")}},
       "Failed to install plugin: \u2718 Plugin \"vantrel-lsp\" not found in marketplace \ufffd",
       "  \u2713 Registered marketplace with Claude CLI\n",
       2},
  };
  for (const Case& c : cases) {
    PluginRig rig;
    rig.agent.answers = c.answers;
    try {
      install(false, rig.terminal, rig.agent.seams());
      // Reached when install returns normally. The failure is recorded here, since a catch block
      // that is never entered would let the case pass unnoticed.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const AppError& error) {
      EXPECT_EQ(error.kind(), AppError::Kind::Other) << c.name;
      EXPECT_EQ(error.detail(), c.error) << c.name;
    }
    EXPECT_NE(rig.terminal.written.find(c.printed), std::string::npos) << c.name << "\n" << rig.terminal.written;
    EXPECT_EQ(rig.terminal.written.find("installed successfully"), std::string::npos) << c.name;
    EXPECT_EQ(rig.agent.calls.size(), c.calls) << c.name;
    // The manifests are written before the agent is first called and are not rolled back, so they
    // are there in all five cases, including those where the agent could not be started.
    EXPECT_EQ(read_file(rig.plugin_json()).empty(), false) << c.name << ": the files stay";
  }
}

TEST(PluginInstall, UnwritableMarketplaceDirectoryIsAnErrorBeforeTheAgentRuns) {
  PluginRig rig;
  // A regular file in place of a parent directory makes the creation fail for any user, root
  // included, which a test built on permission bits could not promise.
  write_file(rig.home.home() / ".claude/plugins/marketplaces", "a file where the directory belongs");
  try {
    install(false, rig.terminal, rig.agent.seams());
    ADD_FAILURE() << "no error";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.detail().starts_with("Failed to create marketplace directory: ")) << error.detail();
  }
  // An empty list shows that the files come first: without them on disk, the agent is never asked
  // to register the directory.
  EXPECT_TRUE(rig.agent.calls.empty());
}

// One state of the machine together with the report it must produce. The fields up to settings
// describe what status finds, the last two what it prints.
struct StatusCase {
  const char* name;
  bool project;
  // The agent's reply to "plugin marketplace list"; no value means that the agent cannot be
  // started.
  std::optional<runtime::ProcessResult> list;
  bool manifest;
  // Content of installed_plugins.json; no value leaves the file out, which reads as not installed
  // and is not an error.
  std::optional<std::string> installed;
  std::map<std::string, std::string> settings;  // path under the project ("p:") or home ("h:") → content
  std::vector<std::string> lines;               // the result lines, in order
  std::string verdict;
};

// The verdict weighs four separate checks. All four passing gives "fully installed", and a
// manifest on disk is enough for "partially installed", but an enabled flag with nothing else
// behind it still counts as not installed.
TEST(PluginStatus, ResultLinesAndVerdict) {
  const std::string own_installed = R"({"plugins": {"vantrel-lsp@vantrel-local": [{"scope": "user"}]}})";
  const std::string own_on = R"({"enabledPlugins": {"vantrel-lsp@vantrel-local": true}})";
  const std::string own_off = R"({"enabledPlugins": {"vantrel-lsp@vantrel-local": false}})";
  // The marketplace name as the agent lists it, behind a marker. The "manifest only" case returns
  // this same text with exit status 1 and must still read as not registered, so the exit status
  // counts as well as the text.
  const std::string listed = "Configured marketplaces:\n  \u276f vantrel-local\n";
  const StatusCase cases[] = {
      {"bare home",
       false,
       std::nullopt,
       false,
       std::nullopt,
       {},
       {"\u2717 Marketplace not registered", "\u2717 Marketplace files not found", "\u2717 Plugin not installed",
        "\u2717 Plugin not enabled"},
       "\u2717 Plugin is not installed."},
      {"enabled alone is not partial",
       false,
       answer(0, "Configured marketplaces:\n  \u276f anthropic-plugin-directory\n"),
       false,
       std::nullopt,
       {{"h:.claude/settings.json", own_on}},
       {"\u2717 Marketplace not registered", "\u2717 Marketplace files not found", "\u2717 Plugin not installed",
        "\u2713 Plugin enabled"},
       "\u2717 Plugin is not installed."},
      {"manifest only",
       false,
       answer(1, listed),
       true,
       R"({"plugins": {}})",
       {},
       {"\u2717 Marketplace not registered", "\u2713 Marketplace files exist", "\u2717 Plugin not installed",
        "\u2717 Plugin not enabled"},
       "! Plugin is partially installed."},
      {"fully installed",
       false,
       answer(0, listed),
       true,
       own_installed,
       {{"h:.claude/settings.json", own_on}},
       {"\u2713 Marketplace registered with Claude CLI", "\u2713 Marketplace files exist", "\u2713 Plugin installed",
        "\u2713 Plugin enabled"},
       "\u2713 Plugin is fully installed and enabled."},
      {"--project ignores the user file",
       true,
       answer(0, listed),
       true,
       own_installed,
       {{"h:.claude/settings.json", own_on}},
       {"\u2713 Marketplace registered with Claude CLI", "\u2713 Marketplace files exist", "\u2713 Plugin installed",
        "\u2717 Plugin not enabled"},
       "! Plugin is partially installed."},
      {"--project: local before project",
       true,
       answer(0, listed),
       true,
       own_installed,
       {{"p:.claude/settings.local.json", own_on}, {"p:.claude/settings.json", own_off}},
       {"\u2713 Marketplace registered with Claude CLI", "\u2713 Marketplace files exist", "\u2713 Plugin installed",
        "\u2713 Plugin enabled"},
       "\u2713 Plugin is fully installed and enabled."},
      {"user scope ignores the project files",
       false,
       answer(0, listed),
       true,
       own_installed,
       {{"p:.claude/settings.local.json", own_on}},
       {"\u2713 Marketplace registered with Claude CLI", "\u2713 Marketplace files exist", "\u2713 Plugin installed",
        "\u2717 Plugin not enabled"},
       "! Plugin is partially installed."},
  };
  for (const StatusCase& c : cases) {
    PluginRig rig;
    if (c.list) rig.agent.answers["marketplace list"] = *c.list;
    // Needs its own entry, because an unscripted call would answer with exit 0 and empty output
    // instead of a failed start.
    if (!c.list) rig.agent.answers["marketplace list"] = not_started();
    // An empty object is enough, since the check is about the file being there and not about its
    // content.
    if (c.manifest) write_file(rig.marketplace_json(), "{}");
    if (c.installed) write_file(rig.installed(), *c.installed);
    for (const auto& [where, content] : c.settings) {
      // The two-character prefix picks the base directory and is then cut off:
      // "h:.claude/settings.json" becomes .claude/settings.json under the home.
      const fs::path base = where.starts_with("p:") ? rig.project.path() : rig.home.home();
      write_file(base / where.substr(2), content);
    }
    status(c.project, rig.terminal, rig.agent.seams());

    std::string expected =
        std::string("vantrel-lsp Plugin Status (") + (c.project ? "project" : "user") + " scope)\n\n";
    for (const std::string& line : c.lines) {
      expected += "  " + line + "\n";
      // The path is printed below the line for existing files and has no counterpart when they are
      // missing, so it is added here and not in the table.
      if (line == "\u2713 Marketplace files exist") expected += "    " + rig.marketplace().string() + "\n";
    }
    expected += "\n" + c.verdict + "\n\n";
    // Compares the text up to and including the verdict. Whatever follows it is left open, which
    // is why this is a prefix check and not an equality.
    EXPECT_TRUE(rig.terminal.written.starts_with(expected)) << c.name << "\n" << rig.terminal.written;
    // Status asks the agent a single question, in either scope, and takes the rest from files.
    EXPECT_EQ(rig.agent.calls, (std::vector<Args>{{"plugin", "marketplace", "list"}})) << c.name;
  }
}

// A missing record means "not installed", but one that exists and cannot be read or parsed must
// end in an error, not in a wrong answer.
TEST(PluginStatus, UnreadableOrInvalidRecordFailsAfterTheFirstLines) {
  struct Case {
    const char* name;
    std::string content;
    AppError::Kind kind;
  };
  for (const Case& c :
       {Case{"invalid JSON", "{\"plugins\": {", AppError::Kind::Json}, Case{"a directory", "", AppError::Kind::Io}}) {
    PluginRig rig;
    if (c.kind == AppError::Kind::Io) {
      // Reading a directory as a file fails whatever the user's rights are, which gives an Io
      // error without touching permissions.
      fs::create_directories(rig.installed());
    } else {
      write_file(rig.installed(), c.content);
    }
    try {
      status(false, rig.terminal, rig.agent.seams());
      ADD_FAILURE() << c.name << ": no error";
    } catch (const AppError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.name << ": " << error.message();
      if (c.kind == AppError::Kind::Json) {
        EXPECT_TRUE(error.message().starts_with("JSON error: ")) << error.message();
      }
    }
    // The first lines are printed as the checks go along, so they stay visible when the record
    // fails. The line about the plugin must be absent, as its answer is unknown.
    EXPECT_NE(rig.terminal.written.find("  \u2717 Marketplace files not found\n"), std::string::npos) << c.name;
    EXPECT_EQ(rig.terminal.written.find("Plugin not installed"), std::string::npos) << c.name;
  }
}

// Uninstall carries on after a failing step: both agent calls are made and the directory is
// removed in each case, and the closing line is the same even after real failures.
TEST(PluginUninstall, AgentAnswersAndTheDirectory) {
  struct Case {
    const char* name;
    std::map<std::string, runtime::ProcessResult> answers;
    // When false, there is no directory to remove and the "Cleaned up" line must not appear.
    bool marketplace_present;
    std::vector<std::string> lines;
  };
  // A failure whose text says "not found" or "is not installed" counts as nothing to undo and gets
  // a tick. Other failures get "!" and a reason: stderr if there is some, otherwise the status, so
  // exit 3 with no output reads "exit status 3".
  const Case cases[] = {
      {"both succeed",
       {},
       true,
       {"\u2713 Uninstalled plugin via Claude CLI", "\u2713 Removed marketplace via Claude CLI",
        "\u2713 Cleaned up marketplace directory"}},
      {"nothing to undo, no directory",
       {{"uninstall --scope", answer(1, "", "Plugin \"vantrel-lsp@vantrel-local\" not found in installed plugins")},
        {"marketplace remove", answer(1, "", "Marketplace 'vantrel-local' not found")}},
       false,
       {"\u2713 Plugin uninstalled (or not found)", "\u2713 Marketplace removed (or not found)"}},
      {"not installed counts as nothing to undo",
       {{"uninstall --scope", answer(1, "", "plugin is not installed")}},
       false,
       {"\u2713 Plugin uninstalled (or not found)", "\u2713 Removed marketplace via Claude CLI"}},
      {"real failures are reported, not ticked",
       {{"uninstall --scope", answer(1, "", "permission denied\n")}, {"marketplace remove", answer(3, "", "")}},
       true,
       {"! Plugin uninstall failed: permission denied", "! Marketplace remove failed: exit status 3",
        "\u2713 Cleaned up marketplace directory"}},
      {"no claude",
       {{"uninstall --scope", not_started()}, {"marketplace remove", not_started()}},
       true,
       {"! Could not run Claude CLI (manual cleanup needed)", "! Could not run Claude CLI (manual cleanup needed)",
        "\u2713 Cleaned up marketplace directory"}},
  };
  for (const Case& c : cases) {
    for (bool project : {false, true}) {
      PluginRig rig;
      rig.agent.answers = c.answers;
      // Writing the file deep inside also creates the marketplace directory above it, which is all
      // the cleanup needs to find.
      if (c.marketplace_present) write_file(rig.plugin_json(), "{}");
      uninstall(project, rig.terminal, rig.agent.seams());

      const std::string scope = project ? "project" : "user";
      std::string expected = "Uninstalling vantrel-lsp plugin (" + scope + " scope)...\n\n";
      for (const std::string& line : c.lines) expected += "  " + line + "\n";
      expected += "\n\u2713 vantrel-lsp plugin uninstalled.\n";
      EXPECT_EQ(rig.terminal.written, expected) << c.name;
      EXPECT_FALSE(fs::exists(rig.marketplace())) << c.name;
      // The scope is passed when the plugin is uninstalled but not when the marketplace is
      // removed, so the second call is the same for both values of project.
      EXPECT_EQ(rig.agent.calls,
                (std::vector<Args>{{"plugin", "uninstall", "--scope", scope, "vantrel-lsp@vantrel-local"},
                                   {"plugin", "marketplace", "remove", "vantrel-local"}}))
          << c.name;
    }
  }
}

// The marketplace directory replaced by a link to a directory of the user's: the link goes, the
// directory it pointed at stays whole.
TEST(PluginUninstall, RemovesALinkedMarketplaceWithoutFollowingIt) {
  PluginRig rig;
  TempDir elsewhere{"vantrel-elsewhere"};
  write_file(elsewhere.path() / "keep.txt", "mine");
  // The link can be created only if its parent directory exists, and a fresh home has no
  // marketplaces directory.
  fs::create_directories(rig.marketplace().parent_path());
  fs::create_directory_symlink(elsewhere.path(), rig.marketplace());
  uninstall(false, rig.terminal, rig.agent.seams());
  // symlink_status looks at the link itself. A plain exists() would follow it and could also
  // report false for a link that was left behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(rig.marketplace())));
  EXPECT_EQ(read_file(elsewhere.path() / "keep.txt"), "mine");
}

}  // namespace
}  // namespace vantrel::commands::code_lsp
