/*
 * Installs, removes and reports on the agent's language-server plug-in, partly through files in
 * the agent's plug-in directory and partly by running the agent's own CLI. install() builds two
 * JSON manifests, writes them into the local marketplace directory, then has the CLI register that
 * directory and install from it. uninstall() runs the opposite CLI steps and deletes the
 * directory, while status() gathers four facts and sums them up in a verdict. The three commands
 * run the CLI through run_agent() and report through Printer, which turns a failed terminal write
 * into an exception.
 */
#include "commands/code_lsp/plugin_commands.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "commands/code_lsp/plugin_settings.hpp"
#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "runtime/atomic_file.hpp"
#include "services/instances/own_process.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::commands::code_lsp {

namespace fs = std::filesystem;
using output::Color;
using output::Style;

namespace {

constexpr std::string_view kInstallLog = "LSP_INSTALL";
constexpr std::string_view kUninstallLog = "LSP_UNINSTALL";
constexpr std::string_view kPluginDescription =
    "Vantrel code intelligence - go-to-definition, symbol search for Rust, TypeScript, Ruby";

// The word is both shown in the headings and passed to the agent CLI as the value of --scope, so
// rewording it for display would change the command that is run.
std::string scope_word(bool project) {
  return project ? "project" : "user";
}

// What a run of the agent CLI said, as text.
struct AgentAnswer {
  // When this is false only start_error explains the failure; callers test it before they look at
  // succeeded.
  bool started = false;
  bool succeeded = false;
  std::string start_error;  // the system's text when it could not start
  std::string out;          // standard output, invalid UTF-8 replaced
  std::string err;          // standard error, likewise

  // Standard error for a line, or how the run ended when it wrote nothing there.
  std::string failure_text(const runtime::ProcessResult& result) const {
    // Trimming comes before the emptiness test, so a run that printed only a newline is described
    // by how it ended instead of by a blank message.
    std::string text(text::trim_white_space(err));
    if (!text.empty()) return text;
    // The timeout is tested before the signal, so a run that carries both is reported as timed
    // out. With nothing on standard error, an exit code of 2 gives "exit status 2", and a result
    // without an exit code gives "exit status -1".
    if (result.timed_out) return "timed out";
    if (result.term_signal) return fmt::format("ended by signal {}", *result.term_signal);
    return fmt::format("exit status {}", result.exit_code.value_or(-1));
  }
};

// Keeps the raw result beside the decoded answer because failure_text() needs the timeout, signal
// and exit code, which the answer does not copy.
struct AgentRun {
  runtime::ProcessResult result;
  AgentAnswer answer;
};

// Runs the CLI once and never throws for a failed run itself: a failed start or a bad exit is left
// in the answer, and each command decides whether that is fatal (install), a warning (uninstall)
// or just a "no" (status).
AgentRun run_agent(const PluginCommandSeams& seams, const std::vector<std::string>& args) {
  AgentRun run;
  run.result = seams.agent ? seams.agent(args) : system_agent_cli()(args);
  run.answer.started = run.result.started();
  run.answer.succeeded = run.result.succeeded();
  if (!run.answer.started)
    run.answer.start_error = std::error_code(run.result.start_error, std::system_category()).message();
  // The agent may print arbitrary bytes; decoding first lets the callers search, log and print the
  // text without further checks.
  run.answer.out = text::decode_utf8_lossy(run.result.stdout_text);
  run.answer.err = text::decode_utf8_lossy(run.result.stderr_text);
  return run;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Writes the result lines of the three commands. Step results are indented by two spaces with a
// plain coloured symbol, while the closing verdict starts at the left edge with a bold one.
class Printer {
 public:
  explicit Printer(output::Terminal& terminal) : terminal_(terminal) {}

  void line(std::string_view text) { write(std::string(text) + "\n"); }
  void blank() { write("\n"); }
  void success(std::string_view text) { result("\u2713", Color::Green, text); }
  void failure(std::string_view text) { result("\u2717", Color::Red, text); }
  void warning(std::string_view text) { result("!", Color::Yellow, text); }
  void verdict(std::string_view symbol, Color color, std::string_view text) {
    write(fmt::format("{} {}\n", terminal_.paint(symbol, Style{.color = color, .bold = true}), text));
  }
  std::string cyan(std::string_view text) const { return terminal_.paint(text, Style{.color = Color::Cyan}); }

 private:
  void result(std::string_view symbol, Color color, std::string_view text) {
    write(fmt::format("  {} {}\n", terminal_.paint(symbol, Style{.color = color}), text));
  }
  // Throwing here means a command stops at the first line that cannot be written, even between two
  // steps; install() may then have created its files without having called the CLI yet.
  void write(const std::string& text) {
    if (std::error_code error = terminal_.out(text)) throw AppError::io(error);
  }

  // Held by reference, so the terminal must outlive the printer; the commands keep the printer as
  // a local for that reason.
  output::Terminal& terminal_;
};

// Tells the agent how to start the server, as `{command} lsp start --stdio`, and which files it
// serves. The braced pairs become a JSON object keyed by the extension with its dot, so ".tsx"
// maps to "typescriptreact"; a further language needs its extensions added here.
nlohmann::json language_server_entry(const std::string& command) {
  return {{"command", command},
          {"args", nlohmann::json::array({"lsp", "start", "--stdio"})},
          {"extensionToLanguage",
           {{".rs", "rust"},
            {".ts", "typescript"},
            {".tsx", "typescriptreact"},
            {".js", "javascript"},
            {".jsx", "javascriptreact"},
            {".mjs", "javascript"},
            {".cjs", "javascript"},
            {".rb", "ruby"}}}};
}

// Both manifests are built from this one object, which keeps the name, version and server entry
// the same in the marketplace listing and in the plug-in itself.
nlohmann::json plugin_object(const std::string& command, const std::string& email) {
  return {{"name", kPluginName},
          {"description", kPluginDescription},
          {"version", "1.0.0"},
          {"author", {{"name", "vantrel"}, {"email", email}}},
          {"lspServers", {{"vantrel", language_server_entry(command)}}}};
}

// The JSON library's dump throws on strings that are not valid UTF-8; the exception is translated
// so that callers see only AppError.
std::string pretty(const nlohmann::json& document) {
  try {
    return document.dump(2);
  } catch (const nlohmann::json::exception& failure) {
    throw AppError::json(failure.what());
  }
}

void write_manifest(const fs::path& path, const std::string& content, std::string_view name) {
  if (std::error_code error = runtime::write_file_atomically(path, content, 0644)) {
    throw AppError::other(fmt::format("Failed to write {}: {}", name, error.message()));
  }
}

// A directory that already exists is not an error for create_directories, so installing again over
// an earlier installation gets past this step.
void make_directories(const fs::path& path, std::string_view what) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throw AppError::other(fmt::format("Failed to create {}: {}", what, error.message()));
}

std::string path_text(const fs::path& path) {
  return text::decode_utf8_lossy(path.native());
}

}  // namespace

AgentCli system_agent_cli() {
  return [](const std::vector<std::string>& args) { return runtime::run_process("claude", args); };
}

// The UTF-8 test matters because the path ends up in a JSON manifest, which cannot be serialised
// with invalid bytes. "/opt/bin/vantrel" is returned as it is; an empty path gives the bare name,
// which has to be looked up when the plug-in starts.
std::string pinned_binary(const std::string& executable) {
  if (executable.empty() || !text::is_valid_utf8(executable)) return "vantrel";
  return executable;
}

std::string marketplace_manifest(const std::string& command, const std::string& schema_url, const std::string& email) {
  nlohmann::json plugin = plugin_object(command, email);
  // Relative to the marketplace directory, giving "./plugins/vantrel-lsp"; install() must write
  // plugin.json below this same directory or the listing points nowhere.
  plugin["source"] = "./plugins/" + std::string(kPluginName);
  plugin["category"] = "development";
  return pretty({{"$schema", schema_url},
                 {"name", kMarketplaceName},
                 {"description", "Local marketplace for vantrel plugins"},
                 {"owner", {{"name", "vantrel"}, {"email", email}}},
                 {"plugins", nlohmann::json::array({plugin})}});
}

std::string plugin_manifest(const std::string& command, const std::string& email) {
  return pretty(plugin_object(command, email));
}

// Checks registration, marketplace files, the installation record and the enabled setting one
// after another, and prints each result before it goes on. It changes nothing. A missing CLI
// counts as "not registered", but an installation record that exists and cannot be read or parsed
// ends the command with an error.
void status(bool project, output::Terminal& terminal, const PluginCommandSeams& seams) {
  Printer print(terminal);
  print.line(fmt::format("vantrel-lsp Plugin Status ({} scope)", scope_word(project)));
  print.blank();

  AgentRun list = run_agent(seams, {"plugin", "marketplace", "list"});
  const bool registered = list.answer.succeeded && contains(list.answer.out, kMarketplaceName);
  if (registered) {
    print.success("Marketplace registered with Claude CLI");
  } else {
    print.failure("Marketplace not registered");
  }

  const fs::path marketplace = local_marketplace_dir();
  std::error_code error;
  // The error-code overload keeps an inaccessible directory from throwing; it is reported as files
  // not found.
  const bool files_exist = fs::exists(marketplace / ".claude-plugin" / "marketplace.json", error);
  if (files_exist) {
    print.success("Marketplace files exist");
    print.line("    " + path_text(marketplace));
  } else {
    print.failure("Marketplace files not found");
  }

  const fs::path installed_file = claude_plugins_dir() / "installed_plugins.json";
  bool installed = false;
  text::FileRead read = read_agent_file(installed_file);
  // A missing record file just means that nothing was installed yet, so only other read failures
  // throw.
  if (!read.missing()) {
    if (!read.content) throw AppError::io(read.message);
    nlohmann::json records;
    try {
      records = nlohmann::json::parse(*read.content);
    } catch (const nlohmann::json::exception& failure) {
      throw AppError::json(failure.what());
    }
    // Valid JSON of another shape, such as an array at the top, leaves installed false instead of
    // failing on the lookup.
    if (records.is_object()) {
      auto plugins = records.find("plugins");
      installed = plugins != records.end() && plugins->is_object() && plugins->contains(std::string(kOwnPluginId));
    }
  }
  if (installed) {
    print.success("Plugin installed");
  } else {
    print.failure("Plugin not installed");
  }

  // Only files of the requested scope are consulted, and the first that decides wins: with
  // --project, false in settings.local.json outweighs true in settings.json, and the user's
  // settings are not asked.
  std::vector<fs::path> settings;
  if (project) {
    std::error_code cwd_error;
    const fs::path cwd = fs::current_path(cwd_error);
    // Without a known working directory the list stays empty, no file decides, and the plug-in
    // counts as not enabled.
    if (!cwd_error) settings = {cwd / ".claude" / "settings.local.json", cwd / ".claude" / "settings.json"};
  } else {
    settings = {user_settings_path()};
  }
  // The comparison also turns "no file decides" into false.
  const bool enabled = plugin_enabled_in_settings(settings, kOwnPluginId) == true;
  if (enabled) {
    print.success("Plugin enabled");
  } else {
    print.failure("Plugin not enabled");
  }

  print.blank();
  const std::string install_command = print.cyan("vantrel lsp install");
  if (registered && files_exist && installed && enabled) {
    print.verdict("\u2713", Color::Green, "Plugin is fully installed and enabled.");
    print.blank();
    print.line("Claude Code will use vantrel for code intelligence in new sessions.");
  } else if (registered || files_exist || installed) {
    print.verdict("!", Color::Yellow, "Plugin is partially installed.");
    print.blank();
    print.line(fmt::format("Run {} to complete installation.", install_command));
  } else {
    print.verdict("\u2717", Color::Red, "Plugin is not installed.");
    print.blank();
    print.line(fmt::format("Run {} to install.", install_command));
  }
}

// The order is fixed by dependence: files first, then registration of the directory that holds
// them, then installation from the registered marketplace. An exception leaves the earlier steps
// in place; running the command again rewrites the files and accepts a marketplace that is already
// registered.
void install(bool project, output::Terminal& terminal, const PluginCommandSeams& seams) {
  Printer print(terminal);
  const std::string scope = scope_word(project);
  print.line(fmt::format("Installing vantrel-lsp plugin for Claude Code ({} scope)...", scope));
  print.blank();

  // Both manifests are complete in memory before a directory is made, so a serialisation failure
  // leaves the disk untouched.
  const std::string command =
      pinned_binary(seams.executable ? seams.executable() : services::own_process_identity().exe_canonical);
  const std::string email = config::contact_email();
  const std::string marketplace_json = marketplace_manifest(command, config::marketplace_schema_url(), email);
  const std::string plugin_json = plugin_manifest(command, email);

  const fs::path marketplace = local_marketplace_dir();
  const fs::path plugin_dir = marketplace / "plugins" / std::string(kPluginName) / ".claude-plugin";
  make_directories(marketplace / ".claude-plugin", "marketplace directory");
  make_directories(plugin_dir, "marketplace plugin directory");
  write_manifest(marketplace / ".claude-plugin" / "marketplace.json", marketplace_json, "marketplace.json");
  write_manifest(plugin_dir / "plugin.json", plugin_json, "plugin.json");
  print.success(fmt::format("Created marketplace at {}", path_text(marketplace)));

  AgentRun add = run_agent(seams, {"plugin", "marketplace", "add", path_text(marketplace)});
  if (!add.answer.started) {
    throw AppError::other(fmt::format("Failed to run 'claude plugin marketplace add': {}. Is Claude CLI installed?",
                                      add.answer.start_error));
  }
  // A repeated registration makes the CLI fail with "already" in its standard error, which is
  // taken as success; this is what lets install() be run twice.
  if (add.answer.succeeded) {
    print.success("Registered marketplace with Claude CLI");
  } else if (contains(add.answer.err, "already")) {
    print.success("Marketplace registered (or already exists)");
  } else {
    // Going on would only fail at the install step with a less telling message.
    const std::string why = add.answer.failure_text(add.result);
    output::debug_log(kInstallLog, "marketplace add warning: {}", why);
    print.warning(fmt::format("Could not register the marketplace: {}", why));
    throw AppError::other("Failed to register the marketplace with Claude CLI");
  }

  // The id has the form plugin@marketplace, "vantrel-lsp@vantrel-local", so it must match the
  // names written in the manifests and needs the registration above.
  AgentRun added = run_agent(seams, {"plugin", "install", "--scope", scope, std::string(kOwnPluginId)});
  if (!added.answer.started) {
    throw AppError::other(fmt::format("Failed to run 'claude plugin install': {}", added.answer.start_error));
  }
  if (added.answer.succeeded) {
    print.success("Installed plugin via Claude CLI");
  } else if (contains(added.answer.err, "already") || contains(added.answer.err, "installed")) {
    print.success("Plugin installed (or already exists)");
  } else {
    throw AppError::other(fmt::format("Failed to install plugin: {}", added.answer.failure_text(added.result)));
  }

  print.blank();
  print.verdict("\u2713", Color::Green, "vantrel-lsp plugin installed successfully!");
  print.blank();
  print.line("The plugin will be available in new Claude Code sessions.");
  print.line(fmt::format("Claude Code will use the {} tool for code intelligence.", print.cyan("LSP")));
}

// Works through to the end where it can: a CLI step that fails or cannot start gives a warning and
// the next step still runs. Only a failed directory removal or terminal write throws.
void uninstall(bool project, output::Terminal& terminal, const PluginCommandSeams& seams) {
  Printer print(terminal);
  const std::string scope = scope_word(project);
  print.line(fmt::format("Uninstalling vantrel-lsp plugin ({} scope)...", scope));
  print.blank();

  // One CLI call with the texts for each way it can end, so that both calls share the loop below.
  struct Step {
    std::vector<std::string> args;
    std::string_view name;        // in "! {name} failed: {stderr}"
    std::string_view log_prefix;  // "{prefix} failed: {}" (start) and "{warning}: {}" (exit)
    std::string_view warning;
    std::vector<std::string_view> harmless;  // standard error that means "nothing to undo"
    std::string_view done;
    std::string_view done_or_absent;
  };
  // The plug-in goes before the marketplace because its id names that marketplace. Only the first
  // call takes the scope.
  const Step steps[] = {
      {{"plugin", "uninstall", "--scope", scope, std::string(kOwnPluginId)},
       "Plugin uninstall",
       "claude plugin uninstall",
       "plugin uninstall warning",
       {"not found", "not installed"},
       "Uninstalled plugin via Claude CLI",
       "Plugin uninstalled (or not found)"},
      {{"plugin", "marketplace", "remove", std::string(kMarketplaceName)},
       "Marketplace remove",
       "claude marketplace remove",
       "marketplace remove warning",
       {"not found"},
       "Removed marketplace via Claude CLI",
       "Marketplace removed (or not found)"},
  };
  for (const Step& step : steps) {
    AgentRun run = run_agent(seams, step.args);
    if (!run.answer.started) {
      output::debug_log(kUninstallLog, "{} failed: {}", step.log_prefix, run.answer.start_error);
      print.warning("Could not run Claude CLI (manual cleanup needed)");
    } else if (run.answer.succeeded) {
      print.success(step.done);
    } else {
      bool harmless = false;
      // One matching phrase is enough: "not installed" in standard error makes the first step
      // count as done, since there was nothing to undo.
      for (std::string_view part : step.harmless) harmless = harmless || contains(run.answer.err, part);
      if (harmless) {
        print.success(step.done_or_absent);
      } else {
        const std::string why = run.answer.failure_text(run.result);
        output::debug_log(kUninstallLog, "{}: {}", step.warning, why);
        print.warning(fmt::format("{} failed: {}", step.name, why));
      }
    }
  }

  const fs::path marketplace = local_marketplace_dir();
  std::error_code error;
  // symlink_status looks at the entry itself, so a link whose target is gone is still found, and
  // remove_all then deletes the link and not what it points to. An error set here is overwritten
  // by remove_all.
  if (fs::exists(fs::symlink_status(marketplace, error))) {
    fs::remove_all(marketplace, error);
    if (error) throw AppError::other(fmt::format("Failed to remove marketplace directory: {}", error.message()));
    print.success("Cleaned up marketplace directory");
  }

  print.blank();
  print.verdict("\u2713", Color::Green, "vantrel-lsp plugin uninstalled.");
}

}  // namespace vantrel::commands::code_lsp
