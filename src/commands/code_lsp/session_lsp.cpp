/*
 * Runs a language server for the length of one session and keeps the shared instance registry and
 * .lsp.json in step with it. start_session_lsp() starts the server, waits until a health check
 * passes, and only then registers it and tries to claim leadership. The returned state owns the
 * server and the registry, and stop_session_lsp() takes it back to deregister, hand .lsp.json to a
 * remaining leader or remove it, and stop the server. Failures that these functions meet as
 * results are logged and not passed on.
 */
#include "commands/code_lsp/session_lsp.hpp"

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "commands/code_lsp/lsp_instances.hpp"
#include "commands/code_lsp/lsp_json.hpp"
#include "errors/app_error.hpp"
#include "output/debug_log.hpp"

namespace vantrel::commands::code_lsp {

namespace fs = std::filesystem;

namespace {

// The running test comes first, so a stopped server fails without the seam or the real check being
// called.
Result<void> check_once(runtime::Runtime& runtime, const vantrel::lsp::LspServerHandle& server,
                        const SessionLspSeams& seams) {
  if (!server.running()) return AppError::other("LSP server not running");
  if (seams.health_check) return seams.health_check(server);
  return runtime.block_on(server.health_check());
}

// The three attempts; the last error when none passed.
Result<void> health_check(runtime::Runtime& runtime, const vantrel::lsp::LspServerHandle& server,
                          const SessionLspSeams& seams) {
  // Counts down to 1 and has no loop condition, since one of the two returns ends it. With three
  // attempts, left is 3, 2, 1, and the retry messages say 2 and then 1 left.
  for (int left = kHealthCheckAttempts;; --left) {
    // Slept before each attempt, so after a failure the next check comes retry_wait plus
    // first_wait later.
    std::this_thread::sleep_for(seams.first_wait);
    Result<void> checked = check_once(runtime, server, seams);
    if (checked) {
      output::debug_log("LSP", "health check passed");
      return checked;
    }
    if (left <= 1) {
      output::debug_logger::log_error("LSP", fmt::format("health check failed: {}", checked.error().message()));
      return checked;
    }
    output::debug_log("LSP", "health check failed, retrying... ({} left): {}", left - 1, checked.error().message());
    std::this_thread::sleep_for(seams.retry_wait);
  }
}

void register_and_claim(SessionLspState& state, const fs::path& root) {
  Result<services::InstanceRegistry> opened =
      root.empty() ? lsp_instances::open_registry() : lsp_instances::open_registry_at(root);
  // Returning here leaves state.registry empty, which makes stop_session_lsp() skip deregistration
  // and leave .lsp.json alone; the server itself keeps running.
  if (!opened) {
    output::debug_logger::log_error(
        "REGISTRY", fmt::format("registry unavailable (hostile dir or IO); failing closed, no .lsp.json: {}",
                                opened.error().message()));
    return;
  }
  services::InstanceRegistry& registry = state.registry.emplace(std::move(opened).value());
  const fs::path where = root.empty() ? fs::path(".") : root;
  // Dead entries are pruned before this instance registers and claims. Neither a failed prune nor
  // a failed registration stops the steps that follow.
  if (Result<void> pruned = registry.prune_dead(); !pruned)
    output::debug_logger::log_error("REGISTRY", fmt::format("cleanup failed: {}", pruned.error().message()));
  if (Result<void> registered = lsp_instances::register_instance(registry, state.port); !registered)
    output::debug_logger::log_error("REGISTRY", fmt::format("registration failed: {}", registered.error().message()));
  // When the claim itself fails, the descriptor is written directly so that this session still has
  // one. This differs from a registry that cannot be opened, where no file is written.
  if (Result<void> claimed = lsp_instances::claim_leadership(registry, state.port, where); !claimed) {
    output::debug_logger::log_error(
        "LSP", fmt::format("registry lease unavailable, writing .lsp.json fail-open (dead descriptor): {}",
                           claimed.error().message()));
    if (Result<void> written = write_lsp_json(state.port, where); !written)
      output::debug_logger::log_error("LSP",
                                      fmt::format("failed to generate .lsp.json: {}", written.error().message()));
  }
}

}  // namespace

// Gives the default state when the server is disabled or does not become healthy; in the latter
// case the local handle is destroyed on return. Registry trouble, in contrast, still returns a
// running state.
SessionLspState start_session_lsp(runtime::Runtime& runtime, bool disable_lsp, const SessionLspSeams& seams) {
  if (disable_lsp) {
    output::debug_log("LSP", "disabled via --disable-lsp flag");
    return {};
  }
  auto server = std::make_unique<vantrel::lsp::LspServerHandle>(runtime);
  // Port 0 lets the system choose a free port, so the real number is read from the handle
  // afterwards.
  Result<void> started = vantrel::lsp::start_tcp(*server, 0);
  if (started) started = health_check(runtime, *server, seams);
  if (!started) {
    output::debug_logger::log_error("LSP", fmt::format("failed to start: {}", started.error().message()));
    return {};
  }
  SessionLspState state{.server = std::move(server), .running = true};
  state.port = state.server->port();
  output::debug_log("LSP", "health check passed on port {}", state.port);
  output::debug_log("LSP", "server started on port {}", state.port);
  register_and_claim(state, seams.root);
  return state;
}

// Takes the state by value, so the caller has to move it in and whatever it still owns is released
// when this returns.
void stop_session_lsp(SessionLspState state, const fs::path& root) {
  if (state.registry) {
    services::InstanceRegistry& registry = *state.registry;
    // Deregistering comes before the leader lookup, so that the lookup is meant to find another
    // instance and not the one that is ending. A failure is logged and the lookup goes on.
    if (Result<void> removed = lsp_instances::deregister(registry); removed) {
      output::debug_log("REGISTRY", "deregistered instance");
    } else {
      output::debug_logger::log_error("REGISTRY", fmt::format("deregistration failed: {}", removed.error().message()));
    }
    Result<std::optional<std::uint16_t>> leader = lsp_instances::leader_port(registry);
    if (!leader) {
      output::debug_logger::log_error("REGISTRY", fmt::format("get_leader_port failed: {}", leader.error().message()));
    } else if (leader.value()) {
      // If another instance leads on port 5000, say, .lsp.json is rewritten to name 5000; with no
      // leader left the file is removed. A failed lookup does neither.
      if (Result<void> written = write_lsp_json(*leader.value(), root); written) {
        output::debug_log("LSP", "handed off .lsp.json to port {}", *leader.value());
      } else {
        output::debug_logger::log_error("LSP",
                                        fmt::format("failed to hand off .lsp.json: {}", written.error().message()));
      }
    } else if (Result<void> removed = remove_lsp_json(root); !removed) {
      output::debug_logger::log_error("LSP",
                                      fmt::format("failed to remove stale .lsp.json: {}", removed.error().message()));
    }
  }
  // The server stops last, after the descriptor was dealt with, so the file is not left naming a
  // stopped port while the registry is being consulted.
  if (state.server) {
    output::debug_log("LSP", "stopping server (session ended)");
    state.server.reset();
  }
}

}  // namespace vantrel::commands::code_lsp
