#pragma once

// `vantrel internal …`: commands that the agent's hooks run, hidden from help.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/cli_fwd.hpp"
#include "cli/tree_state.hpp"
#include "commands/invocation.hpp"

namespace vantrel::commands::internal {

// The command line that the agent's hook settings run for every event; its options are a contract
// with those settings.
struct InternalHookHandler {
  std::string event;
  std::optional<std::uint16_t> port;
  std::optional<std::uint64_t> timeout;
  friend bool operator==(const InternalHookHandler&, const InternalHookHandler&) = default;
};
struct InternalTestHarness {
  std::string fixture;
  std::string output;
  bool fast = false;
  std::optional<std::string> org_id;
  std::optional<std::string> project_id;
  bool no_sync = false;
  std::uint64_t timeout = 60;
  friend bool operator==(const InternalTestHarness&, const InternalTestHarness&) = default;
};

// Replays a fixture of hook events into a service session (commands/internal/test_harness.hpp).
void run_test_harness(const InternalTestHarness& args, CommandContext& context);

// Forwards one hook event to the session's hook endpoint (commands/internal/hook_handler.hpp).
void run_hook_handler(const InternalHookHandler& args, CommandContext& context);

struct InternalHandlers {
  Handler<InternalHookHandler> hook_handler = run_hook_handler;
  Handler<InternalTestHarness> test_harness = run_test_harness;
};

void add_internal_command(CLI::App& root, cli::TreeState& tree, InternalHandlers handlers = {});

}  // namespace vantrel::commands::internal
