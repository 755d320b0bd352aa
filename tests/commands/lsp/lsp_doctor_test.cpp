/*
 * Pins down the plugin doctor from its smallest helpers up to a live handshake: number and version
 * formatting, the text and JSON reports, the single checks, message framing, and a
 * `initialize`/`exit` exchange with a child process. The checks return DoctorCheck values, which
 * the tests compare whole or by status and detail, so the wording of a message is part of the
 * contract. Outside state is replaced by temporary directories, small shell scripts, parsed
 * settings documents and a Python server written on the fly. Several tests build their state step
 * by step in one directory, so their steps depend on the order in which they stand.
 */
#include "commands/lsp/lsp_doctor.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lsp/storage/database.hpp"
#include "output/terminal.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"
#include "support/temp_git_repo.hpp"

namespace vantrel::commands::lsp_doctor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using code_lsp::SettingsDocument;
using testing::TempDir;

// The plugin id as the checks print it. The JSON literals in the tests below spell the same id out
// again, so the two must change together.
constexpr const char* kOwn = "vantrel-lsp@vantrel-local";

// Resolves the Linux /proc link to the running test binary, which stands in for the current
// vantrel executable in the pinned binary test. read_symlink throws where /proc is not available.
std::string own_executable() {
  return fs::read_symlink("/proc/self/exe").string();
}

// Writes a shell script that can be started directly. The mode is set after the write because the
// check looks at the executable bit before it asks a binary for its version.
fs::path executable_script(const fs::path& path, const std::string& body) {
  testing::write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(DoctorFormat, SizesVersionsAndLanguageCounts) {
  // The unit is chosen before rounding, and each unit starts exactly at its power of 1024. So 1023
  // stays in bytes, 1536 / 1024 gives 1.5 KB, and 1048575, one byte short of a megabyte, prints as
  // 1024.0 KB instead of moving up to 1.0 MB.
  for (const auto& [bytes, text] : std::vector<std::pair<std::uint64_t, std::string>>{{0, "0 B"},
                                                                                      {1023, "1023 B"},
                                                                                      {1024, "1.0 KB"},
                                                                                      {1536, "1.5 KB"},
                                                                                      {1048575, "1024.0 KB"},
                                                                                      {1048576, "1.0 MB"},
                                                                                      {5767168, "5.5 MB"}}) {
    EXPECT_EQ(size_text(bytes), text) << bytes;
  }
  // The version is the last word of the output without its leading v's, however many there are:
  // "vvv1.0" gives "1.0". Blank output gives no version. A byte that is not UTF-8 becomes U+FFFD
  // first, and since that character then leads the word, the v after it stays.
  for (const auto& [output, version] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{{"vantrel v0.2.3\n", "0.2.3"},
                                                                       {"vantrel 0.2.2", "0.2.2"},
                                                                       {"vvv1.0", "1.0"},
                                                                       {"", std::nullopt},
                                                                       {" \n\t", std::nullopt},
                                                                       {"name \xff"
                                                                        "v9",
                                                                        "\xEF\xBF\xBD"
                                                                        "v9"}}) {
    EXPECT_EQ(parse_version_output(output), version) << output;
  }
  // Sorted by language name and not by count: c++ with 3 comes before python with 12.
  EXPECT_EQ(format_language_counts({{"ruby", 1}, {"c++", 3}, {"python", 12}}), "c++ (3), python (12), ruby (1)");
  EXPECT_EQ(format_language_counts({}), "");
  EXPECT_EQ(index_check_name(), "lmdb index");
}

TEST(DoctorReport, PadsNamesAndSumsUp) {
  output::RecordingTerminal terminal;
  // The names are padded to the longest one, here "conflicting plugins" with 19 characters, and
  // two spaces follow. "lmdb index" has 10 characters and therefore gets 9 + 2 = 11 spaces before
  // its detail.
  const std::vector<DoctorCheck> checks = {
      DoctorCheck::pass("conflicting plugins", "none enabled"),
      DoctorCheck::warn("lmdb index", "no index yet", "run: vantrel code"),
      DoctorCheck::fail("plugin installed", "missing", "run: vantrel lsp install"),
  };
  EXPECT_EQ(report_text(checks, terminal),
            "vantrel lsp doctor\n\n"
            "  \u2713 conflicting plugins  none enabled\n"
            "  ! lmdb index           no index yet\n"
            "    \u2192 run: vantrel code\n"
            "  \u2717 plugin installed     missing\n"
            "    \u2192 run: vantrel lsp install\n"
            "\n"
            "\u2717 1 check(s) failed, 1 warning(s)\n");
  // The closing line depends on the worst status present: without a failure the failed count is
  // left out altogether, and without a warning either it reports that all checks passed.
  EXPECT_TRUE(report_text({checks[1]}, terminal).ends_with("\n! 1 warning(s)\n"));
  EXPECT_TRUE(report_text({checks[0]}, terminal).ends_with("\n\u2713 all checks passed\n"));
}

TEST(DoctorReport, JsonSortsKeysAndLeavesOutAbsentRemediations) {
  const std::string text = json_text(
      {DoctorCheck::pass("claude cli", "Claude Code 2.1"), DoctorCheck::fail("plugin enabled", "off", "run: x")});
  // The exact text matters here: keys in alphabetical order, two spaces of indent, a final line
  // break, and no "remediation" key at all, not even a null, for a check that has none.
  EXPECT_EQ(text,
            "{\n"
            "  \"checks\": [\n"
            "    {\n"
            "      \"detail\": \"Claude Code 2.1\",\n"
            "      \"name\": \"claude cli\",\n"
            "      \"status\": \"pass\"\n"
            "    },\n"
            "    {\n"
            "      \"detail\": \"off\",\n"
            "      \"name\": \"plugin enabled\",\n"
            "      \"remediation\": \"run: x\",\n"
            "      \"status\": \"fail\"\n"
            "    }\n"
            "  ],\n"
            "  \"ok\": false\n"
            "}\n");
  // A warning alone leaves "ok" true; in the report above it is the failed check that turns it
  // false.
  EXPECT_EQ(nlohmann::json::parse(json_text({DoctorCheck::warn("a", "b")}))["ok"], true);
}

TEST(DoctorChecks, AgentCli) {
  auto agent = [](int start_error, int exit_code, std::string out) {
    return [=](const std::vector<std::string>& args) {
      EXPECT_EQ(args, std::vector<std::string>{"--version"});
      runtime::ProcessResult result;
      result.start_error = start_error;
      if (start_error == 0) result.exit_code = exit_code;
      result.stdout_text = out;
      return result;
    };
  };
  // The output is trimmed and put behind "Claude Code ", so the name appears twice when the CLI
  // prints it as well.
  EXPECT_EQ(check_agent_cli(agent(0, 0, "  2.1.346 (Claude Code)\n")),
            DoctorCheck::pass("claude cli", "Claude Code 2.1.346 (Claude Code)"));
  // ENOENT means that no such program was found, which is a failure with an install hint.
  const DoctorCheck missing = check_agent_cli(agent(ENOENT, 0, ""));
  EXPECT_EQ(missing.status, CheckStatus::Fail);
  EXPECT_EQ(missing.detail, "Claude Code CLI not found on PATH");
  EXPECT_EQ(missing.remediation, "install Claude Code: " + std::string(kAgentInstallPage));
  // A CLI that starts but exits with 3 is merely a warning: it is there, although its version
  // stays unknown.
  const DoctorCheck failing = check_agent_cli(agent(0, 3, ""));
  EXPECT_EQ(failing.status, CheckStatus::Warn);
  EXPECT_EQ(failing.detail, "`claude --version` returned an error");
}

TEST(DoctorChecks, PluginInstalledAndEnabled) {
  TempDir plugins;
  // Pairs a scope name with parsed settings. The scope comes back in the detail text, as in
  // "enabled in user settings".
  auto doc = [](std::string scope, std::string text) {
    return SettingsDocument{std::move(scope), nlohmann::json::parse(text)};
  };
  const std::string on = R"({"enabledPlugins":{"vantrel-lsp@vantrel-local":true}})";
  const std::string off = R"({"enabledPlugins":{"vantrel-lsp@vantrel-local":false}})";
  // A value that is not a boolean counts as no statement at all, neither on nor off.
  const std::string other_type = R"({"enabledPlugins":{"vantrel-lsp@vantrel-local":"yes"}})";

  // Not installed: no file, garbage, a record without the id.
  for (const char* records : {"", "{{garbage", R"({"plugins":{"other@x":[]}})", R"({"plugins":[]})"}) {
    // The empty string stands for a missing file and has to come first: the later rounds write
    // into the same directory, and the file would then still be there.
    if (*records) testing::write_file(plugins.path() / "installed_plugins.json", records);
    // The two results are independent of each other: the settings can enable the plugin, and pass,
    // while the install record does not know it.
    const auto checks = check_plugin_installed({doc("user", on)}, plugins.path());
    ASSERT_EQ(checks.size(), 2U);
    EXPECT_EQ(checks[0],
              DoctorCheck::fail("plugin installed", std::string(kOwn) + " not found in installed_plugins.json",
                                "run: vantrel lsp install"))
        << records;
    EXPECT_EQ(checks[1], DoctorCheck::pass("plugin enabled", "enabled in user settings"));
  }
  // Without a plugins directory the plugin counts as not installed, just as with a missing file.
  EXPECT_EQ(check_plugin_installed({}, std::nullopt)[0].status, CheckStatus::Fail);

  // The id as a key is enough to count as registered, even with an empty list of installs behind
  // it.
  testing::write_file(plugins.path() / "installed_plugins.json", R"({"plugins":{"vantrel-lsp@vantrel-local":[]}})");
  struct Case {
    std::vector<SettingsDocument> documents;
    DoctorCheck enabled;
  };
  // The documents come in order of precedence, and the first one holding a boolean for the plugin
  // decides. In the first case local says false and wins over two scopes that say true. In the
  // second the "yes" in local is passed over and project decides. In the third a document that is
  // an array and one without the key both say nothing, which makes the plugin not enabled.
  const std::vector<Case> cases = {
      {{doc("local", off), doc("project", on), doc("user", on)},
       DoctorCheck::fail("plugin enabled", "explicitly disabled in local settings",
                         std::string("run: claude plugin enable ") + kOwn)},
      {{doc("local", other_type), doc("project", on)},
       DoctorCheck::pass("plugin enabled", "enabled in project settings")},
      {{doc("local", "[]"), doc("user", "{}")},
       DoctorCheck::fail("plugin enabled", "not enabled in any settings scope (user, project, or local)",
                         "run: vantrel lsp install")},
  };
  for (const Case& c : cases) {
    const auto checks = check_plugin_installed(c.documents, plugins.path());
    EXPECT_EQ(checks[0], DoctorCheck::pass("plugin installed", std::string(kOwn) + " registered with Claude Code"));
    EXPECT_EQ(checks[1], c.enabled);
  }
}

TEST(DoctorChecks, ConflictingPluginsInTheirOrder) {
  EXPECT_EQ(check_conflicting_plugins({}), DoctorCheck::pass("conflicting plugins", "none enabled"));
  const std::vector<SettingsDocument> documents = {
      {"local", nlohmann::json::parse(R"({"enabledPlugins":{"ruby-lsp@claude-plugins-official":true,
                                          "typescript-lsp@claude-plugins-official":false}})")},
      {"user", nlohmann::json::parse(R"({"enabledPlugins":{"rust-analyzer-lsp@claude-plugins-official":true,
                                         "typescript-lsp@claude-plugins-official":true}})")}};
  // The order is neither that of the documents nor alphabetical: ruby-lsp stands in the first
  // document, yet rust-analyzer-lsp is listed before it. The typescript plugin is absent because
  // its false in local outranks the true in user. The command names the plugins in the same order,
  // separated by spaces instead of commas.
  EXPECT_EQ(check_conflicting_plugins(documents),
            DoctorCheck::warn("conflicting plugins",
                              "enabled: rust-analyzer-lsp@claude-plugins-official, ruby-lsp@claude-plugins-official",
                              "run: claude plugin disable rust-analyzer-lsp@claude-plugins-official "
                              "ruby-lsp@claude-plugins-official"));
}

TEST(DoctorChecks, PinnedBinary) {
  TempDir market;
  const fs::path manifest = market.path() / "plugins" / "vantrel-lsp" / ".claude-plugin" / "plugin.json";
  const std::string own = own_executable();
  // Replaces the whole manifest with one that pins the given command, so each step below starts
  // from a manifest of its own and nothing of the step before remains.
  auto pin = [&manifest](const std::string& command) {
    testing::write_file(manifest, nlohmann::json{{"lspServers", {{"vantrel", {{"command", command}}}}}}.dump());
  };
  const std::string install = "run: vantrel lsp install";
  const std::string repin = "run: vantrel lsp install (re-pins the current binary)";

  // The first argument holds either the marketplace directory or the reason why it could not be
  // found, and that reason ends up in the detail. No remediation is given in this case.
  EXPECT_EQ(check_plugin_manifest(std::string("no home"), own),
            DoctorCheck::warn("pinned binary", "cannot locate plugin manifest: no home"));
  EXPECT_EQ(check_plugin_manifest(market.path(), own),
            DoctorCheck::warn("pinned binary", "plugin manifest not found at " + manifest.string(), install));
  // Text that does not parse and a manifest without a usable command are told apart. The command 7
  // falls under the second: the key is there, but its value is not a string.
  testing::write_file(manifest, "{not json");
  EXPECT_EQ(check_plugin_manifest(market.path(), own),
            DoctorCheck::fail("pinned binary", "plugin manifest is unreadable: " + manifest.string(), install));
  testing::write_file(manifest, R"({"lspServers":{"vantrel":{"command":7}}})");
  EXPECT_EQ(check_plugin_manifest(market.path(), own),
            DoctorCheck::fail("pinned binary", "plugin manifest has no lspServers.vantrel.command", install));

  const fs::path gone = market.path() / "gone";
  // This path is never created, so the check stops at existence and advises pinning again.
  pin(gone.string());
  EXPECT_EQ(check_plugin_manifest(market.path(), own),
            DoctorCheck::fail("pinned binary", "pinned binary no longer exists: " + gone.string(), repin));
  const fs::path plain = market.path() / "plain";
  // The file exists but lacks the executable bit, so the advice is a chmod of that very file and
  // not a new install.
  testing::write_file(plain, "");
  ::chmod(plain.c_str(), 0644);
  pin(plain.string());
  EXPECT_EQ(check_plugin_manifest(market.path(), own),
            DoctorCheck::fail("pinned binary", "pinned binary is not executable: " + plain.string(),
                              "run: chmod +x " + plain.string()));

  // The running executable through a link: the current binary, without running it.
  const fs::path link = market.path() / "linked";
  // The detail shows the path as pinned, the link itself, and not what it resolves to. The v0.2.3
  // expected here is the version of the running program, which the scripts below repeat, so a new
  // version means changing them all.
  fs::create_symlink(own, link);
  pin(link.string());
  EXPECT_EQ(check_plugin_manifest(market.path(), own),
            DoctorCheck::pass("pinned binary", link.string() + " (current binary, v0.2.3)"));

  // A different file that reports the same version passes too, but without the words "current
  // binary".
  const fs::path same = executable_script(market.path() / "same", "echo 'vantrel v0.2.3'");
  pin(same.string());
  EXPECT_EQ(check_plugin_manifest(market.path(), own), DoctorCheck::pass("pinned binary", same.string() + " (v0.2.3)"));
  // One patch version behind is enough for a warning; both versions are named in the detail.
  const fs::path older = executable_script(market.path() / "older", "echo 'vantrel v0.2.2'");
  pin(older.string());
  EXPECT_EQ(check_plugin_manifest(market.path(), own),
            DoctorCheck::warn("pinned binary",
                              "pinned binary is v0.2.2 but running vantrel is v0.2.3 (stale install-time path after "
                              "an update?)",
                              repin));
  // The right version is printed, but the exit status is 1, so the output does not count and the
  // version stays undetermined.
  const fs::path broken = executable_script(market.path() / "broken", "echo 'vantrel v0.2.3'; exit 1");
  pin(broken.string());
  EXPECT_EQ(
      check_plugin_manifest(market.path(), own),
      DoctorCheck::warn("pinned binary", "could not determine version of pinned binary " + broken.string(), install));
}

TEST(DoctorChecks, IndexMissingLockedCountedBrokenAndStale) {
  TempDir root;
  const fs::path index = root.path() / ".claude" / ".vantrel-lsp" / "index.lmdb";
  EXPECT_EQ(check_index(root.path()),
            std::vector<DoctorCheck>{DoctorCheck::warn(
                "lmdb index", "no index yet at " + index.string() + " (built automatically on first session)",
                "run: vantrel code")});
  // Looking for the index must not create one, or the doctor would hide the very state it reports.
  EXPECT_FALSE(fs::exists(index));
  {
    // While this handle lives, the database counts as in use, which passes without any counts of
    // files or symbols. The scope closes it again, as the steps below need a database that can be
    // opened.
    Result<vantrel::lsp::Database> held = vantrel::lsp::Database::open(index);
    ASSERT_TRUE(held);
    const std::vector<DoctorCheck> checks = check_index(root.path());
    ASSERT_EQ(checks.size(), 1U);
    EXPECT_EQ(checks[0].status, CheckStatus::Pass);
    EXPECT_TRUE(checks[0].detail.starts_with(index.string() + " in use by a running LSP server (")) << checks[0].detail;
  }
  // The size is taken before the check runs, as it appears in the expected detail and must be the
  // same afterwards: counting may not grow the file.
  const auto size_before = fs::file_size(index);
  const std::vector<DoctorCheck> counted = check_index(root.path());
  ASSERT_EQ(counted.size(), 1U);
  EXPECT_EQ(counted[0], DoctorCheck::pass("lmdb index", fmt::format("{} \u2014 0 files, 0 symbols ({})", index.string(),
                                                                    size_text(size_before))));
  EXPECT_EQ(fs::file_size(index), size_before);

  // Stale per-process files: dead pids only, never the own or a live one, never an odd name.
  for (const std::string name : {"index-999999999.lmdb", "index-+999999998.lmdb", "index-1.lmdb", "index-abc.lmdb",
                                 "index-99999999999.lmdb", "other-5.lmdb"}) {
    // Two of these names count as stale: 999999999 and +999999998, where a leading plus sign is
    // accepted, are far above the process ids Linux hands out. The others do not count: process 1
    // is alive, "abc" is no number, 99999999999 does not fit a 32-bit process id, and "other-5"
    // has the wrong prefix.
    testing::write_file(index.parent_path() / name, "");
  }
  // The file of this very process, which is plainly alive while the test runs.
  testing::write_file(index.parent_path() / fmt::format("index-{}.lmdb", ::getpid()), "");
  // The finding about stale files is a second entry behind the one for the index itself. Of the
  // seven files written above it counts two.
  const std::vector<DoctorCheck> with_stale = check_index(root.path());
  ASSERT_EQ(with_stale.size(), 2U);
  EXPECT_EQ(with_stale[1].name, "stale indexes");
  EXPECT_EQ(with_stale[1].status, CheckStatus::Warn);
  EXPECT_TRUE(with_stale[1].detail.starts_with("2 per-process index file(s) from dead sessions: "))
      << with_stale[1].detail;
  EXPECT_NE(with_stale[1].detail.find("index-999999999.lmdb"), std::string::npos);
  EXPECT_NE(with_stale[1].detail.find("index-+999999998.lmdb"), std::string::npos);
  EXPECT_EQ(with_stale[1].remediation, "cleaned up automatically on next session start");
  EXPECT_TRUE(fs::exists(index.parent_path() / "index-999999999.lmdb"));  // the doctor deletes nothing

  // Replaces the database with bytes that are not one. The failure has to leave them untouched:
  // deleting the file is advice for the user and not something the check does itself.
  testing::write_file(index, std::string(1023, 'x'));
  const std::vector<DoctorCheck> broken = check_index(root.path());
  EXPECT_EQ(broken[0].status, CheckStatus::Fail);
  EXPECT_TRUE(broken[0].detail.starts_with("cannot open " + index.string() + ": ")) << broken[0].detail;
  EXPECT_EQ(broken[0].remediation, "delete " + index.string() + " to rebuild the index");
  EXPECT_EQ(testing::read_file(index), std::string(1023, 'x'));
}

TEST(DoctorChecks, LanguageCoverage) {
  struct Case {
    std::vector<std::string> files;
    DoctorCheck expected;
  };
  // Extensions match in either case, so b.PYI counts as Python, while README.md counts as nothing.
  // Languages without a parser warn only when no covered language is present; beside rust and
  // typescript the shell script is just mentioned and the check passes. Entries starting with a
  // dot and node_modules are left out, which is why rust stays at 1.
  const std::vector<Case> cases = {
      {{}, DoctorCheck::warn("language coverage", "no source files detected in this directory")},
      {{"a.py", "pkg/b.PYI", "README.md"},
       DoctorCheck::warn("language coverage", "no tree-sitter parser for detected languages: python (2)",
                         "parsers available: rust, typescript/javascript, ruby")},
      {{"src/lib.rs", "web/app.tsx", "tool.sh", ".hidden/x.rs", "node_modules/y.js", ".bashrc"},
       DoctorCheck::pass("language coverage", "parsers cover: rust (1), typescript (1); no parser for: shell (1)")},
      {{"a.rb", "b.rb"}, DoctorCheck::pass("language coverage", "parsers cover: ruby (2)")},
  };
  for (const Case& c : cases) {
    TempDir root;
    // Every file has the same one-byte content, so the language can come from nothing but the
    // name. A new directory for each case keeps the counts apart.
    for (const std::string& file : c.files) testing::write_file(root.path() / file, "x");
    EXPECT_EQ(check_languages(root.path()), c.expected);
  }
}

TEST(DoctorChecks, LanguageCoverageWalksWithoutFollowingLinks) {
  TempDir root;
  TempDir outside;
  testing::write_file(outside.path() / "far.py", "x");
  testing::write_file(root.path() / "a.rs", "x");
  // Followed, this link would lead back into the directory being walked and count a.rs again and
  // again.
  fs::create_directory_symlink(root.path(), root.path() / "loop");
  // Three more entries that would add Python if they counted: a linked directory outside the root,
  // a link to a single file, and a named pipe with a .py name. The expected text has rust alone,
  // so what counts is regular files below the root itself.
  fs::create_directory_symlink(outside.path(), root.path() / "out");
  fs::create_symlink(outside.path() / "far.py", root.path() / "link.py");
  ::mkfifo((root.path() / "pipe.py").c_str(), 0600);
  EXPECT_EQ(check_languages(root.path()), DoctorCheck::pass("language coverage", "parsers cover: rust (1)"));
}

TEST(DoctorChecks, LanguageCoverageListsTrackedFilesOfARepository) {
  testing::TempGitRepo repo;
  testing::write_file(repo.path() / "tracked.rb", "x");
  testing::write_file(repo.path() / "untracked.py", "x");
  // Adding to the index is enough, no commit is needed. In a repository the files come from git,
  // so untracked.py does not count although it lies in the same directory.
  repo.git({"add", "tracked.rb"});
  EXPECT_EQ(check_languages(repo.path()), DoctorCheck::pass("language coverage", "parsers cover: ruby (1)"));
}

TEST(DoctorFraming, ParseFrame) {
  const std::string body = R"({"id":1,"jsonrpc":"2.0","result":{}})";
  // The body is 36 bytes long, so the length has two digits. "CONTENT-LENGTH: " with 16 characters
  // and the two line breaks with 4 make the 20 used below, and the first frame takes 20 + 2 + 36 =
  // 58 bytes.
  const std::string length = std::to_string(body.size());
  struct Case {
    std::string buffer;
    std::optional<std::size_t> used;  // none: incomplete
  };
  // Header names match in either case, and a Content-Type header may come first; its line adds 57
  // bytes. The frame after it must not count as used, because the caller still has to read it. The
  // last three cases wait for more input: a body cut short, a header without its closing blank
  // line, and a complete body that is not JSON, which is not treated as an error.
  const std::vector<Case> cases = {
      {"CONTENT-LENGTH: " + length + "\r\n\r\n" + body, 20 + length.size() + body.size()},
      {"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: " + length + "\r\n\r\n" + body +
           "Content-Length: 2\r\n\r\n{}",
       57 + 20 + length.size() + body.size()},
      {"Content-Length: " + length + "\r\n\r\n" + body.substr(0, 10), std::nullopt},
      {"Content-Length: " + length + "\r\n", std::nullopt},
      {"Content-Length: 3\r\n\r\n{x}", std::nullopt},
  };
  for (const Case& c : cases) {
    // Two levels of result: the outer one says whether the stream can still be read, the inner one
    // whether a whole message has arrived yet.
    auto parsed = parse_frame(c.buffer);
    ASSERT_TRUE(parsed) << c.buffer;
    if (!c.used) {
      EXPECT_FALSE(parsed.value()) << c.buffer;
      continue;
    }
    ASSERT_TRUE(parsed.value()) << c.buffer;
    EXPECT_EQ(parsed.value()->first, nlohmann::json::parse(body));
    EXPECT_EQ(parsed.value()->second, *c.used);
  }
  // Strict framing: a length that is not a number breaks the stream even when another follows.
  EXPECT_FALSE(parse_frame("Content-Length: ten\r\nContent-Length: " + length + "\r\n\r\n" + body));
  // An unknown header breaks the stream as well, although a valid length follows it; the
  // Content-Type header above is accepted.
  EXPECT_FALSE(parse_frame("X-Other: 1\r\nContent-Length: " + length + "\r\n\r\n" + body));
  // The length counts the bytes of the compact body, 33 here, whose keys come out in alphabetical
  // order whatever the order they were given in.
  EXPECT_EQ(frame_message(nlohmann::json{{"method", "exit"}, {"jsonrpc", "2.0"}}),
            "Content-Length: 33\r\n\r\n{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}");
}

// A fake language server in Python: reads frames, and for `initialize` runs the given behaviour.
fs::path fake_server(const TempDir& dir, const std::string& on_initialize, const std::string& on_exit = "sys.exit(0)") {
  // on_initialize is pasted in as the body of an `if`, so the caller has to indent it by eight
  // spaces. on_exit gets its indent here and has to be a single line without one. End of input
  // ends the server with status 0. With split the first 10 bytes are flushed alone and the rest
  // follows 50 ms later, which forces the reader to join partial reads.
  const std::string script = R"(import sys, json
def read():
    length = None
    while True:
        line = sys.stdin.buffer.readline()
        if not line:
            sys.exit(0)
        if line in (b"\r\n", b"\n"):
            break
        name, _, value = line.decode().partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    return json.loads(sys.stdin.buffer.read(length))
def send(message, split=False):
    body = json.dumps(message).encode()
    data = b"Content-Length: %d\r\n\r\n" % len(body) + body
    if split:
        sys.stdout.buffer.write(data[:10]); sys.stdout.buffer.flush()
        import time; time.sleep(0.05)
        data = data[10:]
    sys.stdout.buffer.write(data); sys.stdout.buffer.flush()
while True:
    message = read()
    method = message.get("method")
    if method == "initialize":
)" + on_initialize + R"(
    elif method == "exit":
        )" + on_exit + "\n";
  const fs::path path = dir.path() / "server.py";
  testing::write_file(path, script);
  return path;
}

DoctorSeams fake_seams(const fs::path& script) {
  // The script is handed to the interpreter and so needs no executable bit. The limits are short
  // because the cases without an answer have to wait them out in full.
  return {.server_command = {"/usr/bin/python3", script.string()}, .answer_limit = 1500ms, .exit_limit = 500ms};
}

TEST(DoctorHandshake, FakeServers) {
  struct Case {
    std::string name;
    std::string on_initialize;
    std::string on_exit;
    CheckStatus status;
    std::string detail_start;
    std::string detail_end;
  };
  const std::string answer = R"(send({"jsonrpc": "2.0", "id": 1, "result": {"serverInfo": {"version": "9.9"}}}))";
  // For "split answer" the substr call cuts "send(" and the closing bracket off the answer, so
  // that split=True can be added to the call. An answer with the id "1" is not taken for the
  // number 1, and an invalid body counts as an incomplete frame, so both run into the time limit
  // like a silent server. The "8s" in that message is fixed text and does not follow the shorter
  // limit used here. A closed stdout is reported at once as an error of its own.
  const std::vector<Case> cases = {
      {"notification first",
       "        send({\"jsonrpc\": \"2.0\", \"method\": \"window/logMessage\"})\n        " + answer, "sys.exit(0)",
       CheckStatus::Pass, "initialize answered in ", "ms (server v9.9), clean shutdown"},
      {"split answer", "        send(" + answer.substr(5, answer.size() - 6) + ", split=True)", "sys.exit(0)",
       CheckStatus::Pass, "initialize answered in ", "ms (server v9.9), clean shutdown"},
      {"no serverInfo", R"(        send({"jsonrpc": "2.0", "id": 1, "result": {}}))", "sys.exit(0)", CheckStatus::Pass,
       "initialize answered in ", "ms (server v?), clean shutdown"},
      {"string id", R"(        send({"jsonrpc": "2.0", "id": "1", "result": {}}))", "sys.exit(0)", CheckStatus::Fail,
       "no initialize response within 8s", ""},
      {"invalid body",
       "        sys.stdout.buffer.write(b\"Content-Length: 3\\r\\n\\r\\n{x}\"); sys.stdout.buffer.flush()",
       "sys.exit(0)", CheckStatus::Fail, "no initialize response within 8s", ""},
      {"silent", "        pass", "sys.exit(0)", CheckStatus::Fail, "no initialize response within 8s", ""},
      {"closes stdout", "        sys.exit(0)", "sys.exit(0)", CheckStatus::Fail,
       "error reading initialize response: server closed stdout before responding", ""},
      {"ignores exit", "        " + answer, "import time; time.sleep(30)", CheckStatus::Warn, "initialize answered in ",
       "ms (server v9.9) but shutdown did not exit cleanly"},
      {"exits with 3", "        " + answer, "sys.exit(3)", CheckStatus::Warn, "initialize answered in ",
       "but shutdown did not exit cleanly"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto started = std::chrono::steady_clock::now();
    const DoctorCheck check = check_stdio_handshake(fake_seams(fake_server(dir, c.on_initialize, c.on_exit)));
    // The server in "ignores exit" sleeps for 30 seconds, so staying under 10 shows that the check
    // does not wait for it to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
    EXPECT_EQ(check.name, "stdio handshake");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.detail;
    // The measured milliseconds stand in the middle and differ from run to run, so the text is
    // compared at both ends. An empty detail_end matches everything.
    EXPECT_TRUE(check.detail.starts_with(c.detail_start)) << c.name << ": " << check.detail;
    EXPECT_TRUE(check.detail.ends_with(c.detail_end)) << c.name << ": " << check.detail;
    if (c.status == CheckStatus::Fail) {
      EXPECT_EQ(check.remediation, std::string(kHandshakeRemediation));
    }
  }
}

TEST(DoctorHandshake, AServerThatCannotStart) {
  // The message names the usual command and not the path that was tried.
  const DoctorCheck check = check_stdio_handshake({.server_command = {"/nonexistent/vantrel"}});
  EXPECT_EQ(check.status, CheckStatus::Fail);
  EXPECT_TRUE(check.detail.starts_with("failed to spawn `vantrel lsp start --stdio`: ")) << check.detail;
}

TEST(DoctorHandshake, RunsInATemporaryDirectoryThatIsRemoved) {
  TempDir dir;
  // The server reports through a file outside its own working directory, because that directory is
  // gone once the check returns.
  const fs::path seen = dir.path() / "cwd";
  // The first line written is the working directory, the rest are the parameters of `initialize`
  // as Python prints a dictionary. Hence the single quotes and the None in place of a JSON null in
  // the expectations below.
  const DoctorCheck check = check_stdio_handshake(
      fake_seams(fake_server(dir, "        import os; open(\"" + seen.string() +
                                      "\", \"w\").write(os.getcwd() + \"\\n\" + str(message[\"params\"]))\n"
                                      R"(        send({"jsonrpc": "2.0", "id": 1, "result": {}}))")));
  EXPECT_EQ(check.status, CheckStatus::Pass) << check.detail;
  const std::string text = testing::read_file(seen);
  const std::string cwd = text.substr(0, text.find('\n'));
  EXPECT_TRUE(fs::path(cwd).filename().string().starts_with(".tmp")) << cwd;
  // ".tmp" plus six random characters makes 10.
  EXPECT_EQ(fs::path(cwd).filename().string().size(), 10U);
  EXPECT_FALSE(fs::exists(cwd));
  EXPECT_NE(text.find("'rootUri': 'file://"), std::string::npos) << text;
  EXPECT_NE(text.find("'processId': None"), std::string::npos) << text;
}

}  // namespace
}  // namespace vantrel::commands::lsp_doctor
