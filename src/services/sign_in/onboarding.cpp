/*
 * Runs the terminal side of signing in, from the check for a usable token to the messages for each
 * outcome. ensure_authenticated asks the manager for a token and, when there is none or its
 * refresh was refused, goes through prompt_sign_in to sign_in_with_browser. That requests a device
 * code, shows it, then blocks in the manager's poll until tokens are stored or an error ends the
 * wait. The functions keep no state of their own: tokens live in the manager's vault and on its
 * client.
 */
#include "services/sign_in/onboarding.hpp"

#include <fmt/format.h>

#include "config/service_settings.hpp"
#include "output/terminal_text.hpp"
#include "services/client/api_client.hpp"
#include "services/client/api_url.hpp"
#include "services/client/sign_in_endpoints.hpp"
#include "text/url_credentials.hpp"

namespace vantrel::services::onboarding {
namespace {

namespace style = sign_in_style;

constexpr std::string_view kLoginCommand = "vantrel auth login";

}  // namespace

void print_declined(output::Terminal& terminal, bool expired) {
  terminal.out("\n");
  terminal.out(fmt::format("{} {}\n", terminal.paint("\u2192", style::grey),
                           terminal.paint("Continuing without sync...", style::grey)));
  if (!expired) {
    const std::string run = fmt::format("Run {} anytime to sign in", terminal.paint(kLoginCommand, style::cyan));
    // The sentence is grey around the cyan command.
    terminal.out(fmt::format("  {} {}\n", terminal.paint("Tip:", style::grey), terminal.paint(run, style::grey)));
  }
}

void print_offer(output::Terminal& terminal, bool expired) {
  terminal.out("\n");
  if (expired) {
    terminal.out(
        fmt::format("{} {}\n", terminal.paint("~", style::yellow), terminal.paint("Session expired", style::yellow)));
    terminal.out("\n");
    terminal.out(fmt::format("  {} Your vantrel session has expired and needs to be refreshed.\n",
                             terminal.paint("\u2192", style::grey)));
  } else {
    terminal.out(terminal.paint("Sign in to sync your team's agents", style::cyan) + "\n");
    terminal.out("\n");
    for (std::string_view benefit :
         {"Share configs across your team", "Track what's working", "A/B test before shipping"}) {
      terminal.out(fmt::format("  {} {}\n", terminal.paint("\u2022", style::grey), benefit));
    }
  }
  terminal.out("\n");
}

// Presence alone decides: a complete address sent by the service is returned unchecked, and
// web_base_url and user_code then play no part.
std::string verification_address(const types::api::AuthDeviceResponse& device, std::string_view web_base_url) {
  if (device.verification_uri_complete) return *device.verification_uri_complete;
  return fmt::format("{}/auth/device-verify?code={}", web_base_url, encode_path_segment(device.user_code));
}

void show_device_code(output::Terminal& terminal, const types::api::AuthDeviceResponse& device,
                      const DeviceCodeLook& look) {
  const std::string address = verification_address(device, config::web_base_url());
  // Code and address can come from the service, so control characters are removed before printing;
  // otherwise they could move the cursor or recolour the terminal. The browser call below gets the
  // address as built, not this display copy.
  const std::string shown_code = output::without_control_characters(device.user_code);
  const std::string shown_address = output::without_control_characters(address);
  terminal.out(
      fmt::format("  {} {}\n", terminal.paint("Code:", style::grey), terminal.paint(shown_code, style::bold_cyan)));
  terminal.out(
      fmt::format("  {} {}\n", terminal.paint("URL:", style::grey), terminal.paint(shown_address, style::cyan)));
  terminal.out("\n");

  // The tests short-circuit, so no browser is started when input or output is redirected. A failed
  // start ends in the same branch as a missing terminal, and the user is asked to open the printed
  // URL.
  const bool opened = terminal.stdin_is_terminal() && terminal.stdout_is_terminal() && terminal.open_browser(address);
  if (opened) {
    const std::string arrow = look.grey_arrow ? terminal.paint("\u2192", style::grey) : std::string("\u2192");
    terminal.out(fmt::format("{} {}\n", arrow, terminal.paint("Browser opened", style::grey)));
  } else {
    terminal.out(fmt::format("{} Open the URL above in your browser\n", terminal.paint("\u2192", style::grey)));
  }
  terminal.out("\n");
  terminal.out(terminal.paint(look.waiting_line, style::grey) + "\n");
}

bool is_transient(const AppError& error) {
  using Kind = AppError::Kind;
  switch (error.kind()) {
    case Kind::ConnectionFailed:
    case Kind::ServerUnavailable:
    case Kind::RateLimited:
    case Kind::Network:
    case Kind::Upload:
      return true;
    // For Api errors the status decides: 503 counts as transient, 500 does not.
    case Kind::Api:
      return error.status() == 429 || error.status() == 502 || error.status() == 503 || error.status() == 504;
    default:
      return false;
  }
}

void print_failure_block(output::Terminal& terminal, const AppError& error) {
  terminal.out("\n");
  terminal.out(fmt::format("{} {}\n", terminal.paint("\u2717", style::red),
                           terminal.paint("Authentication failed", style::red)));
  terminal.out("\n");
  // Every line of the message, empty ones too; the message may quote the service.
  const std::string friendly = error.friendly_message();
  // Splits at each newline before cleaning, since a newline is itself a control character.
  // "a\n\nb" gives "a", an empty piece and "b". For the last piece end is npos, and substr cuts
  // the oversized length down to the rest of the text; an empty message still prints one line.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = friendly.find('\n', start);
    const std::string piece = output::without_control_characters(std::string_view(friendly).substr(start, end - start));
    terminal.out(fmt::format("  {}\n", terminal.paint(piece, style::grey)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  terminal.out("\n");
  if (is_transient(error)) {
    terminal.out(fmt::format("  {} {}\n", terminal.paint("\u2192", style::grey),
                             terminal.paint("Try again in a few moments", style::grey)));
  }
  terminal.out(fmt::format("  {} Run {} to try again\n", terminal.paint("\u2192", style::grey),
                           terminal.paint(kLoginCommand, style::cyan)));
  terminal.out("\n");
}

// Each AppError from the request, the display or the poll ends in the failure block and an empty
// result, including a vault failure while the new tokens are being stored. Other exception types
// pass through to the caller.
std::optional<std::string> sign_in_with_browser(const AuthManager& auth, output::Terminal& terminal) {
  terminal.out("\n");
  terminal.out(
      fmt::format("{} {}\n", terminal.paint("\u2192", style::grey), terminal.paint("Opening browser...", style::grey)));
  terminal.out("\n");
  std::optional<TokenSet> tokens;
  try {
    const types::api::AuthDeviceResponse device = request_device_code(*auth.api());
    show_device_code(terminal, device,
                     DeviceCodeLook{.grey_arrow = true, .waiting_line = "Waiting for authorization..."});
    // By the time this returns, the tokens are in the vault and the access token is on the client,
    // so only the success line and the return value remain.
    tokens = auth.poll_for_token(device);
  } catch (const AppError& error) {
    print_failure_block(terminal, error);
    return std::nullopt;
  }
  terminal.out("\n");
  terminal.out(
      fmt::format("{} {}\n", terminal.paint("\u2713", style::green), terminal.paint("Signed in", style::bold_green)));
  return std::move(tokens->access_token);
}

std::string prompt_sign_in(const AuthManager& auth, bool expired, output::Terminal& terminal) {
  print_offer(terminal, expired);
  const std::optional<bool> accepted = terminal.confirm(expired ? "Sign in again?" : "Sign in?");
  // No answer at all counts as a refusal, the same as an explicit no.
  if (!accepted.value_or(false)) {
    print_declined(terminal, expired);
    throw AppError::cancelled();
  }
  std::optional<std::string> token = sign_in_with_browser(auth, terminal);
  // The failure block has already shown the reason, and the original error is not passed on:
  // callers cannot tell a failed sign-in from a declined one.
  if (!token) throw AppError::cancelled();
  return std::move(*token);
}

std::string ensure_authenticated(const AuthManager& auth, output::Terminal& terminal) {
  TokenRefreshResult result = auth.get_valid_token();
  switch (result.kind()) {
    case TokenRefreshResult::Kind::Success:
      // The manager sets only a refreshed token on the client. A stored token that is still good,
      // or one from VANTREL_TOKEN, has to be set here, or later requests would go out without it.
      auth.api()->set_token(result.token());
      return result.token();
    case TokenRefreshResult::Kind::NoRefreshToken:
      // Checked before the offer is printed, so a script with redirected input gets an error
      // instead of a question it cannot answer.
      if (!terminal.stdin_is_terminal()) throw AppError::not_authenticated();
      return prompt_sign_in(auth, false, terminal);
    case TokenRefreshResult::Kind::AuthError:
      // Logged before either way out, because neither the prompt nor auth_expired() receives the
      // message with the reason.
      auth.log_line("AUTH", fmt::format("Auth expired: {}", result.message()));
      if (!terminal.stdin_is_terminal()) throw AppError::auth_expired();
      return prompt_sign_in(auth, true, terminal);
    // Leaves the switch for the throw below. No sign-in is offered, since requesting a device code
    // would need the same service that could not be reached.
    case TokenRefreshResult::Kind::ConnectionError:
      break;
  }
  // The address is shown to the user: without the credentials it may carry.
  throw AppError::connection_failed(result.message(), text::strip_url_credentials(config::api_base_url()));
}

}  // namespace vantrel::services::onboarding
