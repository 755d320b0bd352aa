#pragma once

// The agent's plug-in records and settings files, as far as the language-server plug-in needs
// them: where they are, whether a plug-in is enabled, and the sum of it in LspPluginStatus.
// Everything here only reads; nothing writes.
//
//   LspPluginStatus status = lsp_plugin_status();
//   if (!status.own_plugin_enabled) … offer `lsp install`
//   for (const std::string& id : status.conflicting_plugins) … offer `claude plugin disable {id}`
//
// Settings files lie partly in the working directory, which a cloned repository fills: every file
// is read with text::read_regular_file, so a FIFO, a device or a huge file there is skipped
// without blocking.

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text_file.hpp"

namespace vantrel::commands::code_lsp {

inline constexpr std::string_view kMarketplaceName = "vantrel-local";
inline constexpr std::string_view kPluginName = "vantrel-lsp";
inline constexpr std::string_view kOwnPluginId = "vantrel-lsp@vantrel-local";
// The agent vendor's language-server plug-ins that serve the same languages, in this order.
inline constexpr std::array<std::string_view, 3> kConflictingPluginIds = {"rust-analyzer-lsp@claude-plugins-official",
                                                                          "typescript-lsp@claude-plugins-official",
                                                                          "ruby-lsp@claude-plugins-official"};

// One settings file of the agent: its scope ("local", "project" or "user") and path.
struct SettingsFile {
  std::string scope;
  std::filesystem::path path;
  friend bool operator==(const SettingsFile&, const SettingsFile&) = default;
};

// A settings document already read and parsed, with its scope.
struct SettingsDocument {
  std::string scope;
  nlohmann::json document;
};

struct LspPluginStatus {
  std::vector<std::string> conflicting_plugins;  // the enabled ones, in kConflictingPluginIds order
  bool own_plugin_enabled = false;               // installed and enabled
  friend bool operator==(const LspPluginStatus&, const LspPluginStatus&) = default;
};

// ~/.claude/settings.json. Throws AppError Other "Could not determine home directory" without a
// home directory; so do the next two.
std::filesystem::path user_settings_path();
// ~/.claude/plugins
std::filesystem::path claude_plugins_dir();
// ~/.claude/plugins/marketplaces/vantrel-local
std::filesystem::path local_marketplace_dir();

// In precedence order: "local" (.claude/settings.local.json of the working directory), "project"
// (.claude/settings.json there), "user" (user_settings_path). The first two only when the working
// directory is known, the last only when the home directory is. Nothing is checked for existence.
std::vector<SettingsFile> settings_paths();

// The first file (in the order given) that can be read, parses as a JSON object and holds a
// boolean for `plugin_id` in its "enabledPlugins" object decides; none when no file does.
// Missing, unreadable or malformed files and values of other types are passed over.
std::optional<bool> plugin_enabled_in_settings(const std::vector<std::filesystem::path>& paths,
                                               std::string_view plugin_id);

// The same rule over documents already read: true only when the first deciding document says true.
bool settings_enabled_lookup(const std::vector<SettingsDocument>& documents, std::string_view plugin_id);

// The decision of one document: its boolean for `plugin_id`, none when it holds none.
std::optional<bool> enabled_in_document(const nlohmann::json& document, std::string_view plugin_id);

// Whether the own plug-in is installed (listed in installed_plugins.json) and enabled by
// settings_paths(), and which conflicting plug-ins those settings enable. Never fails: without a
// home directory, or with an installed_plugins.json that cannot be read or parsed, the default
// (nothing enabled, no conflicts).
LspPluginStatus lsp_plugin_status();

// A file of the agent's (settings, plug-in records) read whole: links followed, at most 16 MiB, and
// never a FIFO or device (refused unopened).
text::FileRead read_agent_file(const std::filesystem::path& path);

}  // namespace vantrel::commands::code_lsp
