/*
 * Flattens the nested command-line record into the single flat record that the launch steps read,
 * and ranks its verbosity flags into one output level.
 */
#include "commands/code/code_flags.hpp"

namespace vantrel::commands::code {

// Copies field by field, so a flag added to the records must be added here too or it silently
// keeps its default. `debug` is a parameter because the record does not hold it.
CodeFlags into_code_flags(const Code& code, bool debug) {
  const CodeLaunchArgs& launch = code.launch;
  CodeFlags flags;
  flags.output_format = code.output_format;
  flags.prompt = code.prompt;
  flags.repo_id = launch.repo_id;
  flags.resume = launch.resume;
  flags.sidecar_claude_pid = code.sidecar_claude_pid;
  flags.timeout = code.timeout;
  flags.llm_gateway_port = launch.llm_gateway_port;
  flags.no_auth = launch.no_auth;
  flags.debug = debug;
  flags.verbose = launch.verbose;
  flags.quiet = code.quiet;
  flags.continue_session = launch.continue_session;
  flags.fork_session = launch.fork_session;
  flags.disable_lsp = launch.disable_lsp;
  flags.yes = launch.yes;
  flags.sensitive = launch.sensitive;
  flags.no_artifacts = launch.no_artifacts;
  flags.llm_gateway = launch.llm_gateway;
  flags.dangerously_skip_permissions = launch.dangerously_skip_permissions;
  flags.chrome = launch.chrome;
  flags.no_title = launch.no_title;
  flags.no_tui = code.no_tui;
  flags.sidecar_stop = code.sidecar_stop;
  flags.sidecar_status = code.sidecar_status;
  flags.sidecar_json = code.sidecar_json;
  flags.sidecar_all = code.sidecar_all;
  return flags;
}

// The first match wins: quiet with debug gives 0, and debug with verbose gives 3.
std::uint8_t output_level(const CodeSessionOptions& options) {
  if (options.quiet) return 0;
  if (options.debug) return 3;
  if (options.verbose) return 2;
  return 1;
}

}  // namespace vantrel::commands::code
