// The native launch handed to the sidecar: its run context made of what the launch prepared.

#include <filesystem>
#include <memory>
#include <utility>

#include "commands/code/launch_helpers.hpp"
#include "commands/code/launch_modes.hpp"
#include "commands/code/launch_transcripts.hpp"
#include "commands/code/sidecar_daemon.hpp"
#include "output/debug_log.hpp"
#include "services/instances/instance_registry.hpp"
#include "session/transcript_paths.hpp"

namespace vantrel::commands::code {
namespace {

namespace fs = std::filesystem;

// Copies most of the launch but moves its log out, so it can be called only once per launch. The
// callbacks keep raw pointers to the preparation and the gateway, which must therefore outlive the
// daemon's run.
sidecar::SidecarRunContext sidecar_context(SidecarLaunch& launch) {
  sidecar::SidecarRunContext context;
  context.paths = launch.paths;
  // The registry of this project's sidecars: the key's first half is the project hash.
  const std::string registry_key = launch.paths.project_hash.value_or(launch.paths.key.substr(0, 16));
  Result<services::InstanceRegistry> registry =
      services::InstanceRegistry::open_with_self_heal(launch.paths.pid_path.parent_path(), registry_key);
  // Failing to open the registry does not stop the launch. The message is kept for the daemon to
  // log, and the sidecar runs unregistered.
  if (registry) {
    context.registry.emplace(std::move(registry).value());
  } else {
    context.registry_failure = registry.error().message();
  }
  context.org_id = launch.org_id;
  context.project_id = launch.project_id;
  context.service_session_id = launch.service_session_id;
  context.capture_mode = launch.capture_mode;
  context.sensitive = launch.sensitive;
  context.log = std::make_shared<sidecar::SidecarLog>(std::move(launch.log));
  context.terminal = launch.terminal;

  LaunchPreparation* prepared = launch.preparation;
  session::shutdown_ops::ShutdownContext& finalization = context.finalization;
  finalization.org_id = launch.org_id;
  finalization.service_session_id = launch.service_session_id;
  finalization.client = launch.api_client;
  if (prepared) {
    finalization.event_buffer = prepared->event_buffer;
    finalization.streamer = prepared->transcript_streamer;
    // For a sensitive session the sink stays empty, and an empty sink is what turns the daemon's
    // discovery off.
    if (prepared->transcript_streamer && !launch.sensitive) {
      session::TranscriptPathSink sink = launch_transcript_paths(*prepared->transcript_streamer);
      context.transcript_sink = [sink](const fs::path& path) {
        return sink({.kind = session::TranscriptPathMessage::Kind::main, .path = path, .id = {}});
      };
    }
  }
  // The finalisation drains the streamer and the event buffer itself; the preparation keeps
  // the rest (hooks, the subagent work, the secret files) until it is released.
  context.agent_ended = [prepared] {
    // The hooks stop before the preparation gives up its streamer and buffer. The finalisation
    // still reaches both through the copies taken above.
    if (!prepared) return;
    if (prepared->hooks) prepared->hooks->stop();
    prepared->transcript_streamer.reset();
    prepared->event_buffer.reset();
  };
  context.stop_gateway = [gateway = launch.gateway] {
    // Two cases mean there is nothing to stop: no gateway pointer, or one whose target tests
    // false.
    if (!gateway || !*gateway) return;
    output::debug_logger::log_gateway("cleanup", "stopping gateway");
    gateway->shutdown();
  };
  context.release = [prepared, auto_detected = launch.auto_detected, path = launch.blueprint_context] {
    if (prepared) prepared->release();
    // Only a context file that was auto-detected is removed; any other stays on disk. The path is
    // captured by value, so this does not depend on the launch's own copy.
    if (auto_detected) remove_auto_blueprint_context(path);
  };
  return context;
}

}  // namespace

// Uses the launch's runtime when there is one and otherwise makes its own. That one is declared
// outside the call so that it lives until the daemon has finished its blocking finalisation.
int run_sidecar_launch(SidecarLaunch& launch) {
  std::optional<runtime::Runtime> own;
  runtime::Runtime& runtime = launch.runtime ? *launch.runtime : own.emplace();
  return sidecar::run_daemon(runtime, sidecar_context(launch), launch.agent.pid);
}

}  // namespace vantrel::commands::code
