/*
 * Runs a whole session, from the parsed flags to the exit status. run_session takes one output
 * buffer through the checks, the registration and the resource sync; launch_session then opens the
 * service session, sets up the gateway and enters one of three modes: the interface, a headless
 * prompt, or a native agent accompanied by a sidecar. The modes share a Launch that mostly holds
 * references to locals of these two functions, so it must not outlive them. A blueprint context
 * file written on the way is removed at the end, except in native mode, where the sidecar takes it
 * over.
 */
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "commands/code/code_run.hpp"
#include "commands/code/delivery_report.hpp"
#include "commands/code/headless_run.hpp"
#include "commands/code/interface_launch.hpp"
#include "commands/code/launch_helpers.hpp"
#include "commands/code/launch_modes.hpp"
#include "commands/code/launch_preparation.hpp"
#include "commands/code/llm_gateway_step.hpp"
#include "commands/code/pre_launch.hpp"
#include "commands/code/project_registration.hpp"
#include "commands/code/resource_sync_step.hpp"
#include "commands/code/service_session.hpp"
#include "commands/code_lsp/lsp_json.hpp"
#include "commands/code_lsp/session_lsp.hpp"
#include "config/environment.hpp"
#include "output/color.hpp"
#include "output/debug_log.hpp"
#include "output/output_buffer.hpp"
#include "runtime/lazy_runtime.hpp"
#include "services/client/blueprint_endpoints.hpp"
#include "services/crash/process_end.hpp"
#include "services/project/git_detector.hpp"

namespace vantrel::commands::code {
namespace {

namespace fs = std::filesystem;
// Bounds the wait for a blueprint, which the launch can do without.
constexpr std::chrono::seconds kAutoDetectLimit{5};

enum class Mode { Native, Headless, Interface };

// The order of the tests matters: `no_tui` wins over a prompt, so a run with both is native, not
// headless.
Mode mode_of(const CodeSessionOptions& options) {
  if (options.no_tui) return Mode::Native;
  if (options.prompt) return Mode::Headless;
  return Mode::Interface;
}

// A bare --resume, which the agent refuses with -p: refused before anything starts.
void refuse_bare_resume(const CodeSessionOptions& options) {
  // `resume` has two layers: the outer one says whether the flag was given, the inner one holds
  // its value. A bare "--resume" is set outside and empty inside and is refused; "--resume abc"
  // and no flag at all pass.
  if (mode_of(options) == Mode::Headless && options.resume && !*options.resume)
    throw AppError::invalid_input(std::string(headless_bare_resume));
}

void flush(output::OutputBuffer& buffer, LaunchSeams& seams) {
  const std::string text = buffer.text();
  // Emptied before the write, so the same rows are not printed twice, not even after a write that
  // fails and throws.
  buffer.lines.clear();
  if (text.empty()) return;
  if (const std::error_code error = seams.terminal.out(text)) throw AppError::io(error);
}

std::string launching_value() {
  std::error_code error;
  // The overload with an error code does not throw when the working directory is gone; "." is then
  // used in its place.
  const fs::path here = fs::current_path(error);
  const services::GitStatusSnapshot git = services::git_detector::status_snapshot(error ? fs::path(".") : here);
  // Results look like "main" for a clean tree, "main*" for one with changes and "(detached)"
  // without a branch. When the state of the tree is unknown, the star is left out.
  if (!git.branch) return "(detached)";
  return *git.branch + (git.dirty.value_or(false) ? "*" : "");
}

// The project's active blueprint as a context file for the agent; whether this run wrote it.
bool auto_detect_blueprint(services::ApiClient& api, const ProjectRegistration& registration, const fs::path& context) {
  if (!registration.project_id) return false;
  // An existing file belongs to an explicit start. Returning false keeps the cleanup inactive, so
  // this run neither overwrites nor deletes it.
  if (blueprint_context_present(context)) {
    output::debug_log("BLUEPRINT", "blueprint-context.md already exists (explicit start), skipping auto-detect");
    return false;
  }
  output::debug_log("BLUEPRINT", "auto-detecting active blueprint: org={} project={}", registration.org_id,
                    *registration.project_id);
  // The limit is set on the client that the whole launch shares. Both ways out below therefore
  // reset it to nullopt; otherwise it would still apply to later requests.
  const auto deadline = std::chrono::steady_clock::now() + kAutoDetectLimit;
  std::optional<types::api::ActiveBlueprintDetailResponse> answer;
  api.answer_by(deadline);
  try {
    answer = services::get_active_blueprint(api, registration.org_id, *registration.project_id);
  } catch (const AppError& error) {
    api.answer_by(std::nullopt);
    // A network error counts as a timeout only once the deadline has passed. A connection refused
    // after one second is logged as a failure instead. Either way the launch goes on without a
    // blueprint.
    if (error.is(AppError::Kind::Network) && std::chrono::steady_clock::now() >= deadline) {
      output::debug_log("BLUEPRINT", "auto-detect timed out after 5s (non-blocking)");
    } else {
      output::debug_logger::log_error("BLUEPRINT",
                                      fmt::format("auto-detect failed (non-blocking): {}", error.message()));
    }
    return false;
  }
  api.answer_by(std::nullopt);
  if (!answer->active_blueprint) {
    output::debug_log("BLUEPRINT", "no active blueprint for this project");
    return false;
  }
  const std::string text = blueprint_context_text(*answer->active_blueprint, answer->user_tasks);
  // False means that this run did not write the file, so it must not claim it for removal either.
  if (!write_new_blueprint_context(context, text)) return false;
  output::debug_log("BLUEPRINT", "auto-detect context written: blueprint={} tasks={}", answer->active_blueprint->name,
                    answer->user_tasks.size());
  return true;
}

// Removes the auto-detected context file when the launch ends, however it ends, unless the
// sidecar has taken it over.
class AutoContextCleanup {
 public:
  AutoContextCleanup(bool active, fs::path path) : active_(active), path_(std::move(path)) {}
  ~AutoContextCleanup() { run(); }
  AutoContextCleanup(const AutoContextCleanup&) = delete;
  AutoContextCleanup& operator=(const AutoContextCleanup&) = delete;
  void run() noexcept {
    // The exchange makes the removal happen at most once. A mode can call run() early, as soon as
    // the agent is done, and the destructor then finds the flag cleared.
    if (std::exchange(active_, false)) remove_auto_blueprint_context(path_);
  }
  // Only gives up the duty to remove the file; the file itself stays.
  void hand_over() { active_ = false; }

 private:
  bool active_;
  fs::path path_;
};

// What the steps before the mode produced.
struct Launch {
  const CodeSessionOptions& options;
  const PreLaunchContext& ready;
  const ProjectRegistration& registration;
  const ResourceSyncResult& synced;
  const StartedSession& started;
  runtime::Runtime& runtime;
  // Being a reference, it can still be changed through a const Launch, which lets the modes run
  // the cleanup or hand it over.
  AutoContextCleanup& context_cleanup;
  // Records who wrote the context file and stays true after the hand-over, since the sidecar is
  // told about it.
  bool auto_detected;
  fs::path context_path;
};

std::unique_ptr<LaunchPreparation> prepare(
    const Launch& launch, const LlmGatewayHolder& gateway, const code_lsp::SessionLspState* lsp = nullptr,
    std::chrono::milliseconds leader_monitor_period = code_lsp::kLeaderMonitorPeriod) {
  // The headless and native modes pass no language server, so for them this is false and no
  // monitor port is set. With a server, the port is passed only if it also has a registry. The
  // gateway's address is read here as well, so the gateway has to be set up before prepare is
  // called.
  const bool lsp_running = lsp != nullptr && lsp->running;
  return prepare_launch({.options = launch.options,
                         .ready = launch.ready,
                         .registration = launch.registration,
                         .session = launch.started,
                         .synced = launch.synced,
                         .gateway_base_url = gateway ? std::optional(gateway.get()->base_url()) : std::nullopt,
                         .session_lsp_running = lsp_running,
                         .leader_monitor_port = lsp_running && lsp->registry ? std::optional(lsp->port) : std::nullopt,
                         .leader_monitor_period = leader_monitor_period,
                         .runtime = launch.runtime});
}

int run_headless_mode(const Launch& launch, LlmGatewayHolder& gateway, LaunchSeams& seams) {
  // Owned by this frame, because run_headless gets only a reference to it. The callbacks below
  // capture `launch` by reference and likewise rely on this call not returning before they are
  // done.
  std::unique_ptr<LaunchPreparation> prepared = prepare(launch, gateway);
  return run_headless({.options = launch.options,
                       .registration = launch.registration,
                       .session = launch.started,
                       .preparation = *prepared,
                       .gateway = gateway,
                       .terminal = seams.terminal,
                       .agent_stdout = seams.agent_stdout,
                       .end_session =
                           [&launch](std::string_view reason, int code, std::chrono::steady_clock::time_point until) {
                             return end_headless_session(*launch.ready.api, launch.registration, launch.started, reason,
                                                         code, until);
                           },
                       .after_agent = [&launch] { launch.context_cleanup.run(); }});
}

// The exit status: 1 when the session's data could not all be delivered, else 0.
int run_interface_mode(const Launch& launch, LlmGatewayHolder& gateway, LaunchSeams& seams) {
  const CodeSessionOptions& options = launch.options;
  // A failed launch drops the server and leaves the registry entry to the registry's liveness check.
  code_lsp::SessionLspState lsp = code_lsp::start_session_lsp(launch.runtime, options.disable_lsp, seams.session_lsp);
  // Comes after the server's start, because the preparation takes over its running state and port.
  std::unique_ptr<LaunchPreparation> prepared = prepare(launch, gateway, &lsp, seams.leader_monitor_period);
  // Only borrows the preparation, which this function keeps and uses again for the teardown.
  InterfaceLaunch interface_launch{.preparation = prepared.get()};
  tui::SessionLaunchContext& context = interface_launch.context;
  context.no_title = options.no_title;
  context.agent_debug = options.debug;
  context.skip_permissions = options.dangerously_skip_permissions;
  context.chrome = options.chrome;
  context.settings_file = prepared->settings_path;
  context.mcp_config_file = prepared->mcp_config_path;
  context.append_system_prompt = launch.started.artifact_context;
  context.agent_env = prepared->agent_env;
  context.client = launch.ready.api;
  context.auth = launch.ready.auth;
  context.terminal_warning = launch.ready.terminal_note;
  context.org_id = launch.registration.org_id;
  context.project_id = launch.registration.project_id;
  context.session_context = std::make_shared<tui::InterfaceSessionContext>();
  context.lsp_status = sidebar_lsp_status(
      code_lsp::lsp_launch_state(options.disable_lsp, lsp.running,
                                 {.root = seams.session_lsp.root.empty() ? fs::path(".") : seams.session_lsp.root}));
  // Zero when the resource pass was skipped or failed, since the snapshot is then empty.
  context.synced_resources = launch.synced.resource_snapshot.size();
  add_service_session(context, launch.started, prepared.get());
  add_preparation(context, *prepared);
  const InterfaceOutcome outcome = seams.run_interface(interface_launch);
  print_session_summary(outcome.exit_code, outcome.statistics, launch.started.service_session_id);
  // Like a headless run's end: what was dropped, and what was lost and how to recover it.
  const int delivered = outcome.delivery ? report_delivery(seams.terminal, *outcome.delivery) : 0;
  // The teardown runs in a fixed order. The monitor was given the language server's port, so it
  // stops before the server does; the remaining session work is finished next, and the gateway,
  // whose address the preparation was given, goes last.
  launch.context_cleanup.run();
  prepared->stop_leader_monitor();
  code_lsp::stop_session_lsp(std::move(lsp));
  prepared->finish_session_work();
  if (gateway) {
    output::debug_logger::log_gateway("cleanup", "stopping gateway");
    gateway.shutdown();
  }
  // The interface's own exit code goes into the summary only and does not affect the status
  // returned here.
  return delivered;
}

// Starts the agent directly on the terminal and then hands over to the sidecar. Whatever can fail
// in the set-up, such as the instance paths and the log, comes before the spawn, so that an error
// there leaves no running agent behind.
void run_native_mode(const Launch& launch, LlmGatewayHolder& gateway, LaunchSeams& seams) {
  std::unique_ptr<LaunchPreparation> prepared = prepare(launch, gateway);
  const ProjectRegistration& registration = launch.registration;
  services::InstancePaths paths;
  // Paths the preparation has already made are reused, so that both work on the same instance.
  // Otherwise new ones are made, with "default" in place of a missing project id.
  if (prepared->instance_paths) {
    paths = *prepared->instance_paths;
  } else {
    Result<services::InstancePaths> made =
        services::InstancePaths::new_session(registration.org_id, registration.project_id.value_or("default"));
    if (!made) throw made.error();
    paths = std::move(made).value();
  }
  runtime::UniqueFd log;
  try {
    log = open_private_log(paths.log_path);
  } catch (const AppError& error) {
    // Rethrown with the name of what failed, because the original message alone does not say that
    // it concerns the sidecar's log.
    throw AppError::other(fmt::format("failed to open sidecar log: {}", error.message()));
  }
  EnvironmentAdditions extra;
  // The session and project ids are left out when they are unknown, not set to empty strings; the
  // organisation id is added without a condition.
  if (launch.started.service_session_id) extra.emplace_back("VANTREL_SESSION_ID", *launch.started.service_session_id);
  extra.emplace_back("VANTREL_ORG_ID", registration.org_id);
  if (registration.project_id) extra.emplace_back("VANTREL_PROJECT_ID", *registration.project_id);

  // Printed before the spawn, while the terminal is not yet shared with the agent.
  seams.terminal.out(fmt::format("\n  {} vantrel is observing this session in the background\n",
                                 output::paint("\u2713", {output::Color::Green})));
  const CodeSessionOptions& options = launch.options;
  AgentChild agent = spawn_native_agent({.settings_path = prepared->settings_path,
                                         .mcp_config_path = prepared->mcp_config_path,
                                         .dangerously_skip_permissions = options.dangerously_skip_permissions,
                                         .chrome = options.chrome,
                                         .append_system_prompt = launch.started.artifact_context,
                                         .continue_session = options.continue_session,
                                         .fork_session = options.fork_session,
                                         .resume = options.resume,
                                         .env_map = prepared->agent_env,
                                         .env_list = extra});
  // Has to follow the spawn: ignored signals stay ignored across exec, so setting this earlier
  // could make the agent deaf to Ctrl-C as well.
  ignore_terminal_signals();
  // The context file stays while the agent runs: the sidecar removes it when it finalises.
  launch.context_cleanup.hand_over();
  // Holds plain pointers to the session, the preparation, the gateway, the runtime and the
  // terminal, which are owned by this function or its callers and must stay alive until
  // run_sidecar returns. The log descriptor is moved in, so it changes owner. A session that names
  // no capture mode gets "structured".
  SidecarLaunch sidecar{.agent = agent,
                        .paths = paths,
                        .log = std::move(log),
                        .org_id = registration.org_id,
                        .project_id = registration.project_id,
                        .service_session_id = launch.started.service_session_id,
                        .capture_mode = launch.started.capture_mode.value_or("structured"),
                        .sensitive = options.sensitive,
                        .auto_detected = launch.auto_detected,
                        .blueprint_context = launch.context_path,
                        .session = &launch.started,
                        .preparation = prepared.get(),
                        .gateway = &gateway,
                        .api_client = launch.ready.api,
                        .runtime = &launch.runtime,
                        .terminal = &seams.terminal};
  seams.run_sidecar(sidecar);
}

// The steps from the service session on; the exit status of a headless run (0 otherwise).
int launch_session(const CodeSessionOptions& options, const PreLaunchContext& ready,
                   const ProjectRegistration& registration, const ResourceSyncResult& synced,
                   output::OutputBuffer& buffer, LaunchSeams& seams) {
  const fs::path context_path = blueprint_context_path();
  const bool auto_detected = auto_detect_blueprint(*ready.api, registration, context_path);
  // Created right after the detection, before the steps that may throw. If starting the service
  // session fails, for instance, unwinding removes the file this run wrote.
  AutoContextCleanup context_cleanup(auto_detected, context_path);

  buffer.blank().check("launching", launching_value());
  // Shows the "launching" row before the request for the service session, which can take a while.
  // The second flush puts out the rows added by that step before the modes write to the terminal
  // themselves.
  flush(buffer, seams);
  const StartedSession started =
      start_service_session(*ready.api, registration, synced.resource_snapshot, options, buffer);
  flush(buffer, seams);

  // Filled only when the caller supplied no runtime. It is declared before the gateway, which uses
  // it, so it is destroyed after the gateway.
  std::optional<runtime::Runtime> own_runtime;
  runtime::Runtime& runtime = seams.runtime ? seams.runtime->get() : own_runtime.emplace();
  const config::EnvLookup env = config::process_env();
  LlmGatewayHolder gateway(start_llm_gateway({.options = options,
                                              .session = started,
                                              .registration = registration,
                                              .api = ready.api,
                                              .runtime = runtime,
                                              .terminal = seams.terminal,
                                              .env = env}));
  const Launch launch{.options = options,
                      .ready = ready,
                      .registration = registration,
                      .synced = synced,
                      .started = started,
                      .runtime = runtime,
                      .context_cleanup = context_cleanup,
                      .auto_detected = auto_detected,
                      .context_path = context_path};
  // Only the headless and interface modes yield a status of their own; a native run that returns
  // counts as 0.
  switch (mode_of(options)) {
    case Mode::Native:
      run_native_mode(launch, gateway, seams);
      return 0;
    case Mode::Headless:
      return run_headless_mode(launch, gateway, seams);
    case Mode::Interface:
      return run_interface_mode(launch, gateway, seams);
  }
  return 0;
}

}  // namespace

void run_session(const CodeSessionOptions& options, LaunchSeams& seams) {
  // Checked before the first step with any effect, so a wrong flag combination costs no sign-in,
  // sync or session.
  refuse_bare_resume(options);
  output::OutputBuffer buffer{.level = output_level(options)};
  // Each step takes the results of the earlier ones by const reference, and they stay in this
  // frame until the session has ended. An exception from a step skips the rest and goes to the
  // caller.
  const PreLaunchContext ready = pre_launch_checks(options, buffer, seams);
  const ProjectRegistration registration = check_project_registration(options, ready, buffer, seams.terminal);
  const ResourceSyncResult synced = sync_resources(options, ready, registration, buffer, {.terminal = &seams.terminal});
  const int status = launch_session(options, ready, registration, synced, buffer, seams);
  // Success returns normally to the caller. Any other status ends the process, through the seam if
  // one is set, and only after launch_session has returned, so its cleanup has already run by
  // then.
  if (status == 0) return;
  if (seams.exit_process) return seams.exit_process(status);
  services::end_process(status);
}

}  // namespace vantrel::commands::code
