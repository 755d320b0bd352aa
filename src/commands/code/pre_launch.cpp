/*
 * Runs the checks that come before a launch and gathers their results in one context. A git
 * project is looked for first and a cached workspace second; only with one of them found does it
 * connect, obtain a token and set it on the shared client. A step that cannot go on throws
 * AppError, so a returned context has a project and a client that was given a token.
 */
#include "commands/code/pre_launch.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "commands/code/code_auth.hpp"
#include "config/service_settings.hpp"
#include "output/color.hpp"
#include "output/debug_log.hpp"
#include "output/terminal_text.hpp"
#include "services/sign_in/onboarding.hpp"

namespace vantrel::commands::code {
namespace {

namespace fs = std::filesystem;
namespace style = services::sign_in_style;
using services::DetectedProject;
using services::TokenRefreshResult;

constexpr std::string_view kStartNow = "Start coding now    (without project sync)";
constexpr std::string_view kSetUpWorkspace = "Set up a workspace  (for multi-repo projects)";

// An unreadable working directory gives an empty path, not an exception; pre_launch_checks then
// skips the cache lookup.
fs::path current_directory() {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  return error ? fs::path() : cwd;
}

std::string arrow(output::Terminal& terminal) {
  return terminal.paint("\u2192", style::grey);
}

std::string tilde(output::Terminal& terminal) {
  return terminal.paint("~", style::yellow);
}

// Neither a project nor a workspace: the way forward, always a failure.
[[noreturn]] void without_project(const CodeSessionOptions& options, LaunchSeams& seams) {
  output::Terminal& terminal = seams.terminal;
  // The choice further down needs a person, so a run without terminal input or with --yes gets one
  // line and stops.
  if (!terminal.stdin_is_terminal() || options.yes) {
    terminal.out(
        fmt::format("  {} {}\n", tilde(terminal),
                    terminal.paint("No git remote detected \u2014 running without project sync", style::yellow)));
    throw AppError::cancelled();
  }
  terminal.out("\n");
  terminal.out(fmt::format("  {} {}\n", tilde(terminal), terminal.paint("No git remote detected", style::yellow)));
  terminal.out("\n");
  terminal.out(fmt::format("  {} vantrel needs a git remote to identify your project.\n", arrow(terminal)));
  terminal.out(fmt::format("  {} Without one, agent sync and session tracking are unavailable.\n", arrow(terminal)));
  terminal.out("\n");
  const std::optional<std::size_t> choice =
      terminal.choose("How would you like to proceed?", {std::string(kStartNow), std::string(kSetUpWorkspace)});
  // The choice is an index into the list above, where 1 is the workspace setup. Index 0 and no
  // answer both differ from 1 and end as Cancelled.
  if (choice != 1u) throw AppError::cancelled();
  terminal.out("\n");
  try {
    seams.init_workspace();
  } catch (const AppError& error) {
    terminal.out(fmt::format("  {} Workspace setup failed: {}\n", tilde(terminal), error.title()));
    terminal.out(fmt::format("  {} Continuing without project sync...\n", arrow(terminal)));
    throw AppError::cancelled();
  }
  // Success throws as well: the new workspace is not loaded here, and the separate error tells
  // this outcome from a cancellation.
  throw AppError::restart_after_init();
}

// A signed-out user: the early-access stop, or the sign-in offer. The new token, or Cancelled.
// With --yes nothing is offered: the browser sign-in waits for a person.
std::string sign_in_or_stop(const services::AuthManager& auth, output::Terminal& terminal, bool may_ask) {
  // Asked first, so that an active early-access stop is not preceded by a sign-in offer. A failed
  // check counts as inactive and leads on to the offer.
  if (beta_mode_active(config::api_base_url())) {
    print_early_access_notice(terminal);
    throw AppError::cancelled();
  }
  services::onboarding::print_offer(terminal, /*expired=*/false);
  if (may_ask && terminal.stdin_is_terminal()) {
    // No answer counts as no. An accepted sign-in that yields no token stops at once, while
    // declining falls through to the closing lines.
    if (terminal.confirm("Sign in?", true).value_or(false)) {
      if (std::optional<std::string> token = code_auth::sign_in(auth, terminal)) return *token;
      throw AppError::cancelled();
    }
    services::onboarding::print_declined(terminal, /*expired=*/false);
  } else {
    terminal.out(
        fmt::format("  {} Run {} to sign in\n", arrow(terminal), terminal.paint("vantrel auth login", style::cyan)));
    terminal.out(
        fmt::format("  {} Or set {} for CI/scripts\n", arrow(terminal), terminal.paint("VANTREL_TOKEN", style::cyan)));
  }
  terminal.out("\n");
  terminal.out(terminal.paint("Launching Claude without resource sync...", output::Style{.dimmed = true}) + "\n");
  throw AppError::cancelled();
}

}  // namespace

// True only for a 2xx reply whose JSON has data.mode "closed" or "invite":
// {"data":{"mode":"invite"}} gives true, a mode of "open" false. A failed request, another status
// or an unexpected shape gives false, so trouble with this check does not stop the user.
bool beta_mode_active(std::string_view api_base_url) {
  const std::string url = fmt::format("{}/api/v1/beta_status", api_base_url);
  output::debug_log("BETA", "Checking beta status: {}", url);
  services::HttpResponse response;
  try {
    // A client of its own, with no token set and short limits, so that a silent service holds the
    // launch up only briefly.
    services::ApiClientOptions options;
    options.base_url = std::string(api_base_url);
    options.request_timeout = std::chrono::seconds(3);
    options.connect_timeout = std::chrono::seconds(2);
    const std::shared_ptr<services::ApiClient> client = services::ApiClient::create(std::move(options));
    response = client->send(client->request_to_url("GET", url));
  } catch (const std::exception& error) {
    output::debug_log("BETA", "Beta status check failed: {}", error.what());
    return false;
  }
  if (response.status < 200 || response.status > 299) {
    output::debug_log("BETA", "Beta status returned {}", response.status);
    return false;
  }
  const nlohmann::json body = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) {
    output::debug_log("BETA", "Failed to parse beta status response");
    return false;
  }
  bool active = false;
  // Each level is tested before it is read: operator[] on a const object requires the key to
  // exist, and get_ref throws on a value that is not a string.
  if (body.is_object() && body.contains("data") && body["data"].is_object()) {
    const nlohmann::json& data = body["data"];
    if (data.contains("mode") && data["mode"].is_string()) {
      const std::string& mode = data["mode"].get_ref<const std::string&>();
      active = mode == "closed" || mode == "invite";
    }
  }
  output::debug_log("BETA", "Beta mode active: {}", active ? "true" : "false");
  return active;
}

// Rows of progress go to the buffer, while the questions and notices of the helpers go straight to
// the terminal. The order is fixed: the project must be known before the connection, and the token
// comes from the connection's manager.
PreLaunchContext pre_launch_checks(const CodeSessionOptions& options, output::OutputBuffer& buffer,
                                   LaunchSeams& seams) {
  output::Terminal& terminal = seams.terminal;
  const std::uint8_t verbosity = output_level(options);
  buffer.title();
  if (options.debug) {
    if (std::optional<std::string> log_path = output::process_debug_log().file_path()) {
      buffer.check_with_detail("debug", output::RowKind::Muted, *log_path);
    }
  }

  PreLaunchContext context;
  const output::TerminalInfo info = seams.terminal_info();
  if (!info.tui_supported) {
    std::string note = fmt::format("{} has limited TUI support. {}", output::without_control_characters(info.name),
                                   "For the best experience, try Ghostty, iTerm2, or Warp");
    // The row is written before the text is moved into the context, since the move leaves note
    // unspecified.
    buffer.warning(note);
    context.terminal_note = std::move(note);
  }

  buffer.blank();
  buffer.line(2, "Detecting project...");
  output::debug_log("GIT", "{}: {}", "detecting", "Scanning for git remote or .agent/config.yml");
  const auto started = std::chrono::steady_clock::now();

  std::optional<DetectedProject> detected = services::git_detector::detect_project();
  const fs::path cwd = current_directory();
  if (detected) {
    output::debug_log("GIT", "{}: {}", "detected", fmt::format("repository={}/{}", detected->org, detected->project));
    context.project = std::move(*detected);
  } else {
    std::optional<services::RepoCache> cache = cwd.empty() ? std::nullopt : services::RepoCache::load(cwd);
    // A cache without a workspace counts as no project. without_project does not return, which is
    // what makes the dereference below valid.
    if (!cache || !cache->workspace) without_project(options, seams);
    const services::RepoCacheWorkspace& workspace = *cache->workspace;
    context.project = DetectedProject{.org = workspace.organization_slug, .project = workspace.name};
    context.workspace = workspace;
    output::debug_log("WORKSPACE", "workspace={}", workspace.name);
  }

  // Covers git detection and the cache lookup; taken before connecting, so network time is not
  // counted.
  const double detect_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ServiceConnection connection = seams.connect();
  context.api = connection.client;
  context.auth = connection.auth;

  const TokenRefreshResult token = context.auth->get_valid_token();
  std::string access_token;
  // Each case either sets access_token or throws, so the token set on the client below comes from
  // a successful case.
  switch (token.kind()) {
    case TokenRefreshResult::Kind::Success:
      access_token = token.token();
      break;
    case TokenRefreshResult::Kind::NoRefreshToken:
      access_token = sign_in_or_stop(*context.auth, terminal, /*may_ask=*/!options.yes);
      break;
    case TokenRefreshResult::Kind::AuthError: {
      output::debug_log("AUTH", "Auth expired: {}", token.message());
      std::optional<std::string> renewed =
          code_auth::handle_expired_session(*context.auth, terminal, /*may_ask=*/!options.yes);
      if (!renewed) throw AppError::cancelled();
      access_token = *renewed;
      break;
    }
    // A connection failure says nothing about the sign-in, so no sign-in is offered and the error
    // names the service address.
    case TokenRefreshResult::Kind::ConnectionError:
      output::debug_logger::log_error("SERVICE", token.message());
      throw AppError::connection_failed(token.message(), config::api_base_url());
  }

  context.api->set_token(access_token);
  // The names are cleaned for display only; context.project keeps them as detected.
  const std::string where = fmt::format("{}/{}", output::without_control_characters(context.project.org),
                                        output::without_control_characters(context.project.project));
  std::optional<std::string> hint;
  // At level 2 or above the row also shows the detection time to one decimal: 0.234 seconds reads
  // "0.2s".
  if (verbosity >= 2) hint = fmt::format("{:.1f}s", detect_seconds);
  buffer.check_with_detail("ready", output::RowKind::Success, where,
                           hint ? std::optional<std::string_view>(*hint) : std::nullopt);
  buffer.detail(3, "repository=" + where);
  return context;
}

}  // namespace vantrel::commands::code
