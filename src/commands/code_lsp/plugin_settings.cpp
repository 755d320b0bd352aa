/*
 * Answers whether the agent's plug-ins are installed and enabled by reading its JSON records and
 * settings files. lsp_plugin_status() is the sum: it takes the ordered paths from settings_paths()
 * and passes them to plugin_enabled_in_settings(), which reads each file and lets
 * enabled_in_document() decide. The order of the paths carries the precedence, so a caller that
 * builds its own list must put the strongest file first. Nothing is cached; each call reads the
 * files again.
 */
#include "commands/code_lsp/plugin_settings.hpp"

#include <system_error>

#include "config/directories.hpp"
#include "errors/app_error.hpp"

namespace vantrel::commands::code_lsp {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kAgentFileCap = std::size_t{16} << 20;

fs::path agent_dir() {
  std::optional<fs::path> home = config::home_dir();
  if (!home) throw AppError::other("Could not determine home directory");
  return *home / ".claude";
}

// Uses the error-code overload because the working directory may have been deleted, in which case
// the plain call would throw.
std::optional<fs::path> working_dir() {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error || cwd.empty()) return std::nullopt;
  return cwd;
}

// Folds missing, unreadable and malformed files into "none"; the parser is told not to throw and
// returns a discarded value instead.
std::optional<nlohmann::json> read_json(const fs::path& path) {
  text::FileRead read = read_agent_file(path);
  if (!read.content) return std::nullopt;
  nlohmann::json document = nlohmann::json::parse(*read.content, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

std::vector<fs::path> paths_of(const std::vector<SettingsFile>& files) {
  std::vector<fs::path> paths;
  paths.reserve(files.size());
  for (const SettingsFile& file : files) paths.push_back(file.path);
  return paths;
}

}  // namespace

text::FileRead read_agent_file(const fs::path& path) {
  return text::read_regular_file(path, {.max_bytes = kAgentFileCap});
}

fs::path user_settings_path() {
  return agent_dir() / "settings.json";
}

fs::path claude_plugins_dir() {
  return agent_dir() / "plugins";
}

fs::path local_marketplace_dir() {
  return claude_plugins_dir() / "marketplaces" / std::string(kMarketplaceName);
}

std::vector<SettingsFile> settings_paths() {
  std::vector<SettingsFile> files;
  if (std::optional<fs::path> cwd = working_dir()) {
    files.push_back({"local", *cwd / ".claude" / "settings.local.json"});
    files.push_back({"project", *cwd / ".claude" / "settings.json"});
  }
  // Asks for the home directory directly and not through user_settings_path(), which would throw
  // without one.
  if (std::optional<fs::path> home = config::home_dir()) {
    files.push_back({"user", *home / ".claude" / "settings.json"});
  }
  return files;
}

std::optional<bool> enabled_in_document(const nlohmann::json& document, std::string_view plugin_id) {
  if (!document.is_object()) return std::nullopt;
  auto plugins = document.find("enabledPlugins");
  if (plugins == document.end() || !plugins->is_object()) return std::nullopt;
  // None differs from false: an absent or non-boolean entry, such as "true" in quotes, lets the
  // next file decide, whereas false ends the search.
  auto value = plugins->find(std::string(plugin_id));
  if (value == plugins->end() || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<bool> plugin_enabled_in_settings(const std::vector<fs::path>& paths, std::string_view plugin_id) {
  // For a local file with false and a user file with true the result is false, and the user file
  // is not even read.
  for (const fs::path& path : paths) {
    std::optional<nlohmann::json> document = read_json(path);
    if (!document) continue;
    if (std::optional<bool> decided = enabled_in_document(*document, plugin_id)) return decided;
  }
  return std::nullopt;
}

bool settings_enabled_lookup(const std::vector<SettingsDocument>& documents, std::string_view plugin_id) {
  for (const SettingsDocument& settings : documents) {
    if (std::optional<bool> decided = enabled_in_document(settings.document, plugin_id)) return *decided;
  }
  return false;
}

LspPluginStatus lsp_plugin_status() {
  LspPluginStatus status;
  std::optional<fs::path> plugins_dir;
  try {
    plugins_dir = claude_plugins_dir();
  } catch (const AppError&) {
    return status;
  }
  const std::vector<fs::path> settings = paths_of(settings_paths());

  const fs::path installed_file = *plugins_dir / "installed_plugins.json";
  std::error_code error;
  if (fs::exists(installed_file, error) && !error) {
    std::optional<nlohmann::json> installed = read_json(installed_file);
    // An existing but unusable record gives up on the whole status, conflicts included; a missing
    // record only leaves own_plugin_enabled false and the conflicts are still looked up.
    if (!installed) return {};
    if (installed->is_object()) {
      auto plugins = installed->find("plugins");
      if (plugins != installed->end() && plugins->is_object() && plugins->contains(std::string(kOwnPluginId))) {
        status.own_plugin_enabled = plugin_enabled_in_settings(settings, kOwnPluginId) == true;
      }
    }
  }

  // Conflicts are judged by the settings alone, without asking whether the plug-in is installed.
  for (std::string_view id : kConflictingPluginIds) {
    if (plugin_enabled_in_settings(settings, id) == true) status.conflicting_plugins.emplace_back(id);
  }
  return status;
}

}  // namespace vantrel::commands::code_lsp
