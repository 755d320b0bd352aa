/*
 * Builds the hidden `internal` command family with its two subcommands, `hook-handler` and
 * `test-harness`. Options are bound to the record that add_command returns for each subcommand,
 * and the functions to run come from the `handlers` argument, so a caller can replace either one.
 */
#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "commands/command_builder.hpp"
#include "commands/internal/internal.hpp"

namespace vantrel::commands::internal {

void add_internal_command(CLI::App& root, cli::TreeState& tree, InternalHandlers handlers) {
  CLI::App& internal = cli::make_family(
      *root.add_subcommand("internal", "Internal commands used by hooks (not for direct user invocation)"));

  // The hook settings run "<exe> internal hook-handler --event E --port P --timeout T": these
  // options are a contract with them.
  auto [hook, hook_record] =
      add_command<InternalHookHandler>(internal, "hook-handler", "Handle all Claude Code hook events (unified handler)",
                                       tree, handlers.hook_handler, Launch::PerEvent);
  cli::add_text(hook, "--event", "Hook event type", hook_record.event)->required();
  // Optional for the parser: without a port the handler itself reports on standard error and
  // returns, where a required option would fail the hook's command.
  cli::add_number(hook, "--port", "Port for hook server in main process", hook_record.port);
  // No default is stored here; forward_hook_event falls back to 30 seconds when the option is
  // absent.
  cli::add_number(hook, "--timeout", "HTTP timeout (seconds) when forwarding to the main process", hook_record.timeout);

  auto [harness, harness_record] = add_command<InternalTestHarness>(
      internal, "test-harness", "Replay JSONL fixtures through hook infrastructure (integration testing)", tree,
      handlers.test_harness);
  // An empty group name hides the subcommand from the help of `internal` itself, while it can
  // still be run by name.
  harness.group("");
  cli::add_text(harness, "--fixture", "Path to JSONL fixture file", harness_record.fixture)->required();
  cli::add_text(harness, "--output", "Path for output JSON result file", harness_record.output)->required();
  cli::add_switch(harness, "--fast", "Skip delay_ms between events", harness_record.fast);
  cli::add_text(harness, "--org-id", "Organization external_id", harness_record.org_id);
  cli::add_text(harness, "--project-id", "Project external_id", harness_record.project_id);
  cli::add_switch(harness, "--no-sync", "Skip resource sync", harness_record.no_sync);
  cli::add_number(harness, "--timeout", "Max runtime seconds", harness_record.timeout);

  // Hidden from help but parsed when named. Set last: subcommands take their parent's group.
  internal.group("");
}

}  // namespace vantrel::commands::internal
