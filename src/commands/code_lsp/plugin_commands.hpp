#pragma once

// `lsp status`, `lsp install` and `lsp uninstall`: the agent plug-in that starts this program's
// language server. `install` writes a one-plug-in marketplace into the agent's plug-in directory
// (local_marketplace_dir) and asks the agent's own CLI to register it and install the plug-in;
// `uninstall` asks it to undo both and deletes the directory; `status` reports what is in place.
//
//   code_lsp::install(/*project=*/true, terminal);   // throws AppError
//
// The agent CLI is always run with an argument vector, its output captured and never shown except
// in the failure lines below, and only with the fixed plug-in and marketplace names. The result
// lines always use the symbols ✓, ✗ and ! (also under --plain); colour follows the terminal.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "output/terminal.hpp"
#include "runtime/process.hpp"

namespace vantrel::commands::code_lsp {

// Runs `claude` with the arguments (after the program name) and waits for it.
using AgentCli = std::function<runtime::ProcessResult(const std::vector<std::string>& args)>;

// `claude` found through PATH, standard input empty, both outputs captured.
AgentCli system_agent_cli();

struct PluginCommandSeams {
  AgentCli agent;                           // empty: system_agent_cli()
  std::function<std::string()> executable;  // the running executable's path; empty: this process's
};

// The command the plug-in pins: the executable's absolute path, or "vantrel" when it is unknown
// (empty) or not valid UTF-8.
std::string pinned_binary(const std::string& executable);

// The two manifests, pretty-printed (two spaces, keys in byte order, no final newline). Throw
// AppError Json when they cannot be serialised.
std::string marketplace_manifest(const std::string& command, const std::string& schema_url, const std::string& email);
std::string plugin_manifest(const std::string& command, const std::string& email);

// The handlers; `project` is --project (scope "project" instead of "user"). Each throws AppError.
void status(bool project, output::Terminal& terminal, const PluginCommandSeams& seams = {});
void install(bool project, output::Terminal& terminal, const PluginCommandSeams& seams = {});
void uninstall(bool project, output::Terminal& terminal, const PluginCommandSeams& seams = {});

}  // namespace vantrel::commands::code_lsp
