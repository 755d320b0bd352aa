// `code` and `sidecar`, and the launch flags they share.

#include <memory>
#include <optional>

#include "cli/arguments.hpp"
#include "cli/conventions.hpp"
#include "cli/usage_error.hpp"
#include "commands/code/code.hpp"
#include "commands/command_builder.hpp"

namespace vantrel::commands::code {
namespace {

using cli::add_choice;
using cli::add_number;
using cli::add_optional_value;
using cli::add_switch;
using cli::add_text;

// The spellings that --output-format takes; the chosen one is kept as text in the record, whose
// default is "text".
constexpr std::array<std::string_view, 3> kOutputFormats{"text", "json", "stream-json"};

// Adds the launch flags to `command`, after the arguments it already has. Returns `--sensitive`,
// the one launch flag that the control flags of `code` relate to.
CLI::Option* add_launch_args(CLI::App& command, CodeLaunchArgs& launch) {
  add_switch(command, "--no-auth", "Skip authentication (for testing)", launch.no_auth);
  add_switch(command, "-v,--verbose", "Show detailed output (file lists, timing details)", launch.verbose);
  CLI::Option* continue_session =
      add_switch(command, "-c,--continue-session", "Continue most recent Claude session", launch.continue_session);
  // The value is optional, which is why the field is a nested optional: no flag, a bare flag and a
  // flag with an id must stay three different states.
  CLI::Option* resume =
      add_optional_value(command, "-r,--resume",
                         "Resume a specific Claude session by ID, or show picker if no ID provided", launch.resume);
  // CLI11 applies an exclusion in both directions, so stating it once refuses the pair in either
  // order.
  continue_session->excludes(resume);
  // Forking is tied to --resume alone. Since --continue-session excludes --resume, `-c
  // --fork-session` can never be accepted: it lacks --resume, and adding that breaks the
  // exclusion.
  add_switch(command, "--fork-session", "Fork the resumed session (create new session ID from existing context)",
             launch.fork_session)
      ->needs(resume);
  add_switch(command, "--disable-lsp", "Disable LSP server auto-start", launch.disable_lsp);
  add_switch(command, "--dangerously-skip-permissions",
             "Dangerously skip all permission prompts (passes --dangerously-skip-permissions to Claude)",
             launch.dangerously_skip_permissions);
  add_switch(command, "--chrome", "Use Chrome browser for browser automation (passes --chrome to Claude)",
             launch.chrome);
  add_switch(command, "-y,--yes", "Skip interactive prompts (auto-accept defaults, required for CI/CD)", launch.yes);
  CLI::Option* sensitive =
      add_switch(command, "--sensitive", "Mark session as sensitive (excluded from cross-repo prior work discovery)",
                 launch.sensitive);
  // CLI11 reads the environment variable only when the flag is not on the command line, so an
  // explicit --repo-id wins. As this function serves both commands, the variable works for
  // `sidecar` as well.
  add_text(command, "--repo-id",
           "Explicit repository ID (skips detection/linking). Also: VANTREL_REPOSITORY_ID env var", launch.repo_id)
      ->envname("VANTREL_REPOSITORY_ID");
  add_switch(command, "--no-title", "Disable setting the terminal window title", launch.no_title);
  add_switch(command, "--no-artifacts", "Disable artifact context injection into session", launch.no_artifacts);
  CLI::Option* llm_gateway =
      add_switch(command, "--llm-gateway",
                 "Proxy Claude Code's Anthropic API traffic through a local LLM gateway for logging. Logs are saved "
                 "locally "
                 "to ~/.vantrel/logs/; ignored in --no-auth/offline mode and when Bedrock/Vertex routing is enabled",
                 launch.llm_gateway);
  // The port is refused without --llm-gateway. Left out, the field stays empty, which is distinct
  // from a given number.
  add_number(command, "--llm-gateway-port",
             "Override the LLM gateway port (default: ephemeral). Only used with --llm-gateway. Ephemeral binding "
             "is recommended; the bound port is auto-injected into ANTHROPIC_BASE_URL for the Claude child process",
             launch.llm_gateway_port)
      ->type_name("PORT")
      ->needs(llm_gateway);
  return sensitive;
}

// The headless options of `code`; returns `--prompt`.
CLI::Option* add_headless_args(CLI::App& code, cli::TreeState& tree, Code& record) {
  // Every other headless option below needs this one, so `code --timeout 60` alone is a usage
  // error. The check looks at options that were given, not at field values: the record's defaults
  // of "text" and 300 stay in place on a launch without a prompt.
  CLI::Option* prompt =
      add_text(code, "-p,--prompt", "Run headless with prompt (like `claude -p \"...\"`)", record.prompt);
  add_choice(code, tree, "--output-format", "Output format for headless mode", kOutputFormats, record.output_format)
      ->needs(prompt);
  add_number(code, "--timeout", "Max execution time in seconds for headless mode", record.timeout)->needs(prompt);
  add_switch(code, "-q,--quiet", "Suppress progress output in headless mode", record.quiet)->needs(prompt);
  return prompt;
}

// Handles to options that the command's CLI::App owns, kept so that the callback can ask after
// parsing which of them were given. They are valid only as long as that app exists.
struct ControlFlags {
  CLI::Option* stop;
  CLI::Option* status;
  CLI::Option* json;
};

// The flags of `code` that stop or report on the sidecar instead of launching.
ControlFlags add_control_args(CLI::App& code, Code& record, CLI::Option* prompt, CLI::Option* sensitive) {
  CLI::Option* no_tui =
      add_switch(code, "--no-tui",
                 "Skip the vantrel TUI: run native `claude` directly in this terminal while vantrel observes telemetry "
                 "alongside it. `claude` owns the terminal; your shell returns when `claude` exits. (Prefer the "
                 "dedicated "
                 "`vantrel sidecar` command.)",
                 record.no_tui);
  // A headless run and a native `claude` that owns the terminal cannot be combined.
  no_tui->excludes(prompt);
  CLI::Option* stop = add_switch(code, "--stop", "Stop the sidecar daemon for the current project, flush, and clean up",
                                 record.sidecar_stop);
  CLI::Option* status =
      add_switch(code, "--status", "Print the sidecar daemon state for the current project", record.sidecar_status);
  // Each call returns the option it was made on, so the chain adds three exclusions to the same
  // control flag. Among the launch flags only --sensitive is refused beside --stop or --status;
  // the others are still accepted there.
  for (CLI::Option* control : {stop, status}) control->excludes(prompt)->excludes(no_tui)->excludes(sensitive);
  stop->excludes(status);
  // No needs() is set here because CLI11 would then demand every option named, and --stop and
  // --status exclude each other. The either-or rule is checked in the callback of
  // add_code_command.
  CLI::Option* json = add_switch(code, "--json",
                                 "Emit machine-readable JSON for --stop / --status. Inert on the launch path, so it "
                                 "requires one of those control flags",
                                 record.sidecar_json);
  CLI::Option* all = add_switch(code, "--all",
                                "With --stop: stop EVERY sidecar for the current directory (default: just the one in "
                                "this terminal, or refuse if ambiguous)",
                                record.sidecar_all);
  CLI::Option* claude_pid =
      add_number(code, "--claude-pid", "With --stop: stop the sidecar observing this claude child PID",
                 record.sidecar_claude_pid)
          ->type_name("PID")
          ->needs(stop);
  // Both filters need --stop, and --stop excludes --status, so neither can be used with --status.
  // They also exclude each other: one asks for every sidecar, the other for a single one.
  all->needs(stop)->excludes(claude_pid);
  return {stop, status, json};
}

}  // namespace

// Registers `code` with its three groups of options. The groups are added in an order that lets
// later ones refer to earlier ones: --prompt first, then the launch flags with --sensitive, then
// the control flags that exclude both.
void add_code_command(CLI::App& root, cli::TreeState& tree, CodeHandlers handlers) {
  // The callback has to be built before the options it inspects exist, so it captures this shared
  // holder. The pointers in it are null until the last statement of this function fills them,
  // which is before any command line is parsed.
  auto controls = std::make_shared<ControlFlags>();
  auto deliver = deliver_invocation<Code>(tree, "code", handlers.launch, Launch::Session);
  auto [code, record] = cli::add_leaf<Code>(
      root, "code", "Start a coding session with your team's agents", [controls, deliver](Code&& code) {
        // CLI11 has no "requires one of"; the control group is checked here.
        if (controls->json->count() > 0 && controls->stop->count() == 0 && controls->status->count() == 0) {
          // Thrown ahead of the delivery, so a lone `code --json` ends as a usage error and its
          // record is not handed on.
          throw cli::requirement(
              *controls->json,
              {{"'"}, {"--stop", cli::Emphasis::Literal}, {"' or '"}, {"--status", cli::Emphasis::Literal}, {"'"}});
        }
        deliver(std::move(code));
      });
  CLI::Option* prompt = add_headless_args(code, tree, record);
  CLI::Option* sensitive = add_launch_args(code, record.launch);
  *controls = add_control_args(code, record, prompt, sensitive);
}

// Registers `sidecar` and its two subcommands. A subcommand leaves its record in a shared slot,
// the parent's callback moves it into the Sidecar record, and the handler converts that into a
// Code record for the common launch.
void add_sidecar_command(CLI::App& root, cli::TreeState& tree, CodeHandlers handlers) {
  // The subcommand's record is delivered first (CLI11 runs the callbacks bottom-up) and picked up
  // by the sidecar's own delivery.
  auto control = std::make_shared<std::optional<SidecarCommands>>();
  // Adapts the `code` handler to the Sidecar record type. The conversion runs when the handler is
  // called, and the handler is captured by value because `handlers` ends with this function.
  Handler<Sidecar> launch = [launch = handlers.launch](const Sidecar& sidecar, CommandContext& context) {
    launch(code_for_sidecar(sidecar), context);
  };
  auto deliver = deliver_invocation<Sidecar>(tree, "sidecar", launch, Launch::Session);
  auto [sidecar, record] =
      cli::add_leaf<Sidecar>(root, "sidecar",
                             "Run native Claude Code while vantrel observes in the background\n\n"
                             "Launches `claude` directly in this terminal (it owns the TTY) and observes "
                             "telemetry alongside it — the "
                             "same as `vantrel code --no-tui`, but as a dedicated command. `vantrel sidecar "
                             "stop|status` inspect/stop the "
                             "observer.",
                             [control, deliver](Sidecar&& sidecar) {
                               // The slot is still empty when no subcommand was given, and the
                               // empty command then stands for a launch rather than for stop or
                               // status.
                               sidecar.command = std::move(*control);
                               deliver(std::move(sidecar));
                             });
  // None or one: a bare `sidecar` has to stay valid because it is the launch, and the shared slot
  // has room for only one subcommand's record.
  sidecar.require_subcommand(0, 1);
  add_launch_args(sidecar, record.launch);

  // Generic so that one callback serves both leaves: the type of the record it receives selects
  // the alternative of the variant.
  auto deliver_control = [control](auto&& command) { *control = SidecarCommands{std::move(command)}; };
  auto [stop, stop_record] = cli::add_leaf<SidecarStop>(
      sidecar, "stop", "Stop the observer for the current project, flush, and clean up", deliver_control);
  CLI::Option* all = add_switch(stop, "--all",
                                "Stop EVERY observer for the current directory (default: just the one in this "
                                "terminal, or refuse if ambiguous)",
                                stop_record.all);
  CLI::Option* claude_pid =
      add_number(stop, "--claude-pid", "Stop the observer watching this claude child PID", stop_record.claude_pid)
          ->type_name("PID");
  // The same exclusion as on `code`, but without a needs(), since being options of `stop` already
  // ties both flags to it.
  all->excludes(claude_pid);
  add_switch(stop, "--json", "Emit machine-readable JSON", stop_record.json);

  auto [status, status_record] = cli::add_leaf<SidecarStatus>(
      sidecar, "status", "Print the observer state for the current project", deliver_control);
  // Belonging to the subcommand, this --json needs no either-or check like the one on `code`.
  add_switch(status, "--json", "Emit machine-readable JSON", status_record.json);
}

}  // namespace vantrel::commands::code
