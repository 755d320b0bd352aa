/*
 * Checks where the agent's files are looked for and how their contents add up to a plugin status.
 * Settings are read in the order local, project, user, and the first file holding a JSON boolean
 * for a plugin decides; other values and unreadable files are passed over. The full status joins
 * that lookup with the installed-plugins record under the home. Each test writes the files it
 * needs through AgentFiles, whose home and working directory are what the functions without
 * arguments resolve against.
 */
#include "commands/code_lsp/plugin_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"

namespace vantrel::commands::code_lsp {
namespace {

namespace fs = std::filesystem;
using testing::ScopedCwd;
using testing::TempDir;
using testing::TempHome;
using testing::write_file;

constexpr const char* kRubyPlugin = "ruby-lsp@claude-plugins-official";
constexpr const char* kRustPlugin = "rust-analyzer-lsp@claude-plugins-official";
constexpr const char* kTypeScriptPlugin = "typescript-lsp@claude-plugins-official";

// Wraps raw entries in a settings file that also has an unrelated key. The entries are pasted in
// unchecked, so a caller can build broken JSON on purpose, and an empty string gives an empty
// enabledPlugins object.
std::string enabled(const std::string& entries) {
  return R"({"theme": "dark", "enabledPlugins": {)" + entries + "}}";
}

// A home and a project directory (the working directory) with the agent's files.
struct AgentFiles {
  // Built in this order because the working directory is set from the project's path; the project
  // must exist before cwd and outlive it.
  TempHome home;
  TempDir project{"vantrel-project"};
  ScopedCwd cwd{project.path()};

  fs::path local() const { return project.path() / ".claude" / "settings.local.json"; }
  fs::path shared() const { return project.path() / ".claude" / "settings.json"; }
  fs::path user() const { return home.home() / ".claude" / "settings.json"; }
  fs::path installed() const { return home.home() / ".claude" / "plugins" / "installed_plugins.json"; }
};

TEST(PluginSettings, PathsUnderHomeAndWorkingDirectory) {
  AgentFiles files;
  EXPECT_EQ(user_settings_path(), files.user());
  EXPECT_EQ(claude_plugins_dir(), files.home.home() / ".claude" / "plugins");
  EXPECT_EQ(local_marketplace_dir(), files.home.home() / ".claude" / "plugins" / "marketplaces" / "vantrel-local");
  // The order of this list is the order of precedence, so a swap would change which file wins and
  // not just how the list looks.
  const std::vector<SettingsFile> expected{
      {"local", files.local()}, {"project", files.shared()}, {"user", files.user()}};
  EXPECT_EQ(settings_paths(), expected);
  EXPECT_FALSE(fs::exists(files.home.home() / ".claude")) << "nothing is created";
}

// The result has three states: true, false, or no value when no file decides. Keeping the last
// apart from false is what lets a later file still have its say.
TEST(PluginSettings, EnabledLookupTakesTheFirstFileThatDecides) {
  struct Case {
    const char* name;
    std::optional<std::string> local, shared, user;
    std::optional<bool> expected;
  };
  const std::string id = R"("vantrel-lsp@vantrel-local")";
  // Only true and false count. In the case with 1, null and false, the first two are passed over
  // and the user file's false is the answer; a quoted "false" in the local file likewise gives way
  // to the user file's true.
  const Case cases[] = {
      {"local false beats user true", enabled(id + ": false"), std::nullopt, enabled(id + ": true"), false},
      {"project without the id, user true", std::nullopt, enabled(R"("other@x": false)"), enabled(id + ": true"), true},
      {"no file mentions it", enabled(""), R"({"enabledPlugins": {}})", R"({"model": "x"})", std::nullopt},
      {"no files at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a string does not decide", enabled(id + ": \"true\""), std::nullopt, std::nullopt, std::nullopt},
      {"a string is passed over for the next file", enabled(id + ": \"false\""), std::nullopt, enabled(id + ": true"),
       true},
      {"number and null do not decide", enabled(id + ": 1"), enabled(id + ": null"), enabled(id + ": false"), false},
      {"malformed and non-object files are skipped", "{not json", "[1, 2]", enabled(id + ": true"), true},
      {"enabledPlugins not an object", R"({"enabledPlugins": ["vantrel-lsp@vantrel-local"]})", std::nullopt,
       std::nullopt, std::nullopt},
      {"invalid UTF-8 is malformed", enabled(id + ": false, \"\xff\": true"), std::nullopt, enabled(id + ": true"),
       true},
  };
  for (const Case& c : cases) {
    AgentFiles files;
    if (c.local) write_file(files.local(), *c.local);
    if (c.shared) write_file(files.shared(), *c.shared);
    if (c.user) write_file(files.user(), *c.user);
    EXPECT_EQ(plugin_enabled_in_settings({files.local(), files.shared(), files.user()}, kOwnPluginId), c.expected)
        << c.name;
  }
}

TEST(PluginSettings, LookupOverReadDocumentsTurnsUndecidedIntoFalse) {
  using Json = nlohmann::json;
  // For a@m the string "yes" and the array in the second document are skipped and the user's true
  // decides. For b@m the answer is a real false, while c@m and the empty list have no answer at
  // all and come out as false too.
  const std::vector<SettingsDocument> documents{
      {"local", Json::parse(R"({"enabledPlugins": {"a@m": "yes"}})")},
      {"project", Json::parse(R"([])")},
      {"user", Json::parse(R"({"enabledPlugins": {"a@m": true, "b@m": false}})")},
  };
  EXPECT_TRUE(settings_enabled_lookup(documents, "a@m"));
  EXPECT_FALSE(settings_enabled_lookup(documents, "b@m"));
  EXPECT_FALSE(settings_enabled_lookup(documents, "c@m"));
  EXPECT_FALSE(settings_enabled_lookup({}, "a@m"));
}

// The plugin counts as active when the record lists it and the settings enable it; either one
// alone gives false.
TEST(PluginStatus, FromInstalledRecordAndSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> installed;
    std::optional<std::string> user;
    // The first member lists other enabled language plugins that conflict, the second tells
    // whether the own plugin is both installed and enabled.
    LspPluginStatus expected;
  };
  const std::string own_installed = R"({"version": 2, "plugins": {"vantrel-lsp@vantrel-local": [{"scope": "user"}]}})";
  const std::string own_on = R"("vantrel-lsp@vantrel-local": true)";
  // Conflicts follow a fixed order and not that of the file: the settings name ruby before rust,
  // yet rust comes first in the result. A missing record still lets conflicts be reported, while
  // an invalid one gives the default status with none.
  const Case cases[] = {
      {"installed and enabled", own_installed, enabled(own_on), {{}, true}},
      {"installed, undecided", own_installed, R"({})", {{}, false}},
      {"enabled but not installed", R"({"version": 2, "plugins": {}})", enabled(own_on), {{}, false}},
      {"installed under another key only", R"({"vantrel-lsp@vantrel-local": {}})", enabled(own_on), {{}, false}},
      {"no record, ruby enabled",
       std::nullopt,
       enabled(std::string("\"") + kRubyPlugin + "\": true"),
       {{kRubyPlugin}, false}},
      {"conflicts in the fixed order, disabled ones left out",
       own_installed,
       enabled(std::string("\"") + kRubyPlugin + "\": true, \"" + kTypeScriptPlugin + "\": false, \"" + kRustPlugin +
               "\": true, " + own_on),
       {{kRustPlugin, kRubyPlugin}, true}},
      {"invalid record: the default, conflicts too",
       "{\"plugins\": ",
       enabled(std::string("\"") + kRubyPlugin + "\": true, " + own_on),
       {}},
      {"a string value is ignored", own_installed, enabled(R"("vantrel-lsp@vantrel-local": "true")"), {{}, false}},
  };
  for (const Case& c : cases) {
    AgentFiles files;
    if (c.installed) write_file(files.installed(), *c.installed);
    if (c.user) write_file(files.user(), *c.user);
    EXPECT_EQ(lsp_plugin_status(), c.expected) << c.name;
  }
}

TEST(PluginStatus, ProjectSettingsOverrideTheUserFile) {
  AgentFiles files;
  // An empty array is enough to count as installed, since the presence of the id under "plugins"
  // is what matters.
  write_file(files.installed(), R"({"plugins": {"vantrel-lsp@vantrel-local": []}})");
  write_file(files.user(), enabled(R"("vantrel-lsp@vantrel-local": true, "ruby-lsp@claude-plugins-official": true)"));
  write_file(files.local(),
             enabled(R"("vantrel-lsp@vantrel-local": false, "ruby-lsp@claude-plugins-official": false)"));
  // Both of the user's true values are overridden by the local file, so neither a conflict nor an
  // active plugin remains.
  EXPECT_EQ(lsp_plugin_status(), LspPluginStatus{});
}

// A cloned repository can commit anything as .claude/settings*.json: a FIFO that nobody writes, a
// file far too large. The lookup passes over them at once and goes on to the user file.
TEST(PluginStatus, PlantedFifoAndHugeFileInTheRepositoryAreSkipped) {
  AgentFiles files;
  fs::create_directories(files.local().parent_path());
  // A normal open of a FIFO for reading waits until somebody opens it for writing, which never
  // happens here.
  ASSERT_EQ(::mkfifo(files.local().c_str(), 0600), 0);
  // 17 << 20 is 17,825,792 spaces. Trailing spaces are valid JSON, so the size is the one reason
  // to skip this file; if it were read, its false would win over the user's true.
  write_file(files.shared(), enabled(R"("vantrel-lsp@vantrel-local": false)") + std::string(17 << 20, ' '));
  write_file(files.installed(), R"({"plugins": {"vantrel-lsp@vantrel-local": []}})");
  write_file(files.user(), enabled(R"("vantrel-lsp@vantrel-local": true)"));

  // Runs on a thread of its own so that the test can wait with a limit and notice a lookup that
  // hangs on the FIFO.
  auto status = std::async(std::launch::async, [] { return lsp_plugin_status(); });
  ASSERT_EQ(status.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "blocked on the FIFO";
  EXPECT_EQ(status.get(), (LspPluginStatus{{}, true}));
}

}  // namespace
}  // namespace vantrel::commands::code_lsp
