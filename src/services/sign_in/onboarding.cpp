#include "services/sign_in/onboarding.hpp"

#include <fmt/format.h>

#include "config/service_settings.hpp"
#include "output/terminal_text.hpp"
#include "services/client/api_client.hpp"
#include "services/client/api_url.hpp"
#include "services/client/sign_in_endpoints.hpp"

namespace vantrel::services::onboarding {
namespace {

namespace style = sign_in_style;

constexpr std::string_view kLoginCommand = "vantrel auth login";

}  // namespace

void print_declined(const SignInConsole& console, bool expired) {
  console.print("\n");
  console.print(fmt::format("{} {}\n", console.paint("\u2192", style::grey), console.paint("Continuing without sync...", style::grey)));
  if (!expired) {
    const std::string run = fmt::format("Run {} anytime to sign in", console.paint(kLoginCommand, style::cyan));
    // The sentence is grey around the cyan command.
    console.print(fmt::format("  {} {}\n", console.paint("Tip:", style::grey), console.paint(run, style::grey)));
  }
}

void print_offer(const SignInConsole& console, bool expired) {
  console.print("\n");
  if (expired) {
    console.print(fmt::format("{} {}\n", console.paint("~", style::yellow), console.paint("Session expired", style::yellow)));
    console.print("\n");
    console.print(fmt::format("  {} Your vantrel session has expired and needs to be refreshed.\n",
                              console.paint("\u2192", style::grey)));
  } else {
    console.print(console.paint("Sign in to sync your team's agents", style::cyan) + "\n");
    console.print("\n");
    for (std::string_view benefit : {"Share configs across your team", "Track what's working", "A/B test before shipping"}) {
      console.print(fmt::format("  {} {}\n", console.paint("\u2022", style::grey), benefit));
    }
  }
  console.print("\n");
}

std::string verification_address(const types::api::AuthDeviceResponse& device, std::string_view web_base_url) {
  if (device.verification_uri_complete) return *device.verification_uri_complete;
  return fmt::format("{}/auth/device-verify?code={}", web_base_url, encode_path_segment(device.user_code));
}

void show_device_code(const SignInConsole& console, const types::api::AuthDeviceResponse& device,
                      const DeviceCodeLook& look) {
  const std::string address = verification_address(device, config::web_base_url());
  const std::string shown_code = output::without_control_characters(device.user_code);
  const std::string shown_address = output::without_control_characters(address);
  console.print(fmt::format("  {} {}\n", console.paint("Code:", style::grey), console.paint(shown_code, style::bold_cyan)));
  console.print(fmt::format("  {} {}\n", console.paint("URL:", style::grey), console.paint(shown_address, style::cyan)));
  console.print("\n");

  const bool opened = console.stdin_is_terminal && console.stdout_is_terminal && console.open_browser(address);
  if (opened) {
    const std::string arrow = look.grey_arrow ? console.paint("\u2192", style::grey) : std::string("\u2192");
    console.print(fmt::format("{} {}\n", arrow, console.paint("Browser opened", style::grey)));
  } else {
    console.print(fmt::format("{} Open the URL above in your browser\n", console.paint("\u2192", style::grey)));
  }
  console.print("\n");
  console.print(console.paint(look.waiting_line, style::grey) + "\n");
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
    case Kind::Api:
      return error.status() == 429 || error.status() == 502 || error.status() == 503 || error.status() == 504;
    default:
      return false;
  }
}

void print_failure_block(const SignInConsole& console, const AppError& error) {
  console.print("\n");
  console.print(fmt::format("{} {}\n", console.paint("\u2717", style::red), console.paint("Authentication failed", style::red)));
  console.print("\n");
  // Every line of the message, empty ones too; the message may quote the service.
  const std::string friendly = error.friendly_message();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = friendly.find('\n', start);
    const std::string piece = output::without_control_characters(std::string_view(friendly).substr(start, end - start));
    console.print(fmt::format("  {}\n", console.paint(piece, style::grey)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  console.print("\n");
  if (is_transient(error)) {
    console.print(fmt::format("  {} {}\n", console.paint("\u2192", style::grey),
                              console.paint("Try again in a few moments", style::grey)));
  }
  console.print(fmt::format("  {} Run {} to try again\n", console.paint("\u2192", style::grey),
                            console.paint(kLoginCommand, style::cyan)));
  console.print("\n");
}

std::optional<std::string> sign_in_with_browser(const AuthManager& auth, const SignInConsole& console) {
  console.print("\n");
  console.print(fmt::format("{} {}\n", console.paint("\u2192", style::grey), console.paint("Opening browser...", style::grey)));
  console.print("\n");
  std::optional<TokenSet> tokens;
  try {
    const types::api::AuthDeviceResponse device = request_device_code(*auth.api());
    show_device_code(console, device, DeviceCodeLook{.grey_arrow = true, .waiting_line = "Waiting for authorization..."});
    tokens = auth.poll_for_token(device);
  } catch (const AppError& error) {
    print_failure_block(console, error);
    return std::nullopt;
  }
  console.print("\n");
  console.print(fmt::format("{} {}\n", console.paint("\u2713", style::green), console.paint("Signed in", style::bold_green)));
  return std::move(tokens->access_token);
}

std::string prompt_sign_in(const AuthManager& auth, bool expired, const SignInConsole& console) {
  print_offer(console, expired);
  const std::optional<bool> accepted = console.confirm(expired ? "Sign in again?" : "Sign in?");
  if (!accepted.value_or(false)) {
    print_declined(console, expired);
    throw AppError::cancelled();
  }
  std::optional<std::string> token = sign_in_with_browser(auth, console);
  if (!token) throw AppError::cancelled();
  return std::move(*token);
}

std::string ensure_authenticated(const AuthManager& auth, const SignInConsole& console) {
  TokenRefreshResult result = auth.get_valid_token();
  switch (result.kind()) {
    case TokenRefreshResult::Kind::Success:
      auth.api()->set_token(result.token());
      return result.token();
    case TokenRefreshResult::Kind::NoRefreshToken:
      if (!console.stdin_is_terminal) throw AppError::not_authenticated();
      return prompt_sign_in(auth, false, console);
    case TokenRefreshResult::Kind::AuthError:
      auth.log_line("AUTH", fmt::format("Auth expired: {}", result.message()));
      if (!console.stdin_is_terminal) throw AppError::auth_expired();
      return prompt_sign_in(auth, true, console);
    case TokenRefreshResult::Kind::ConnectionError:
      break;
  }
  throw AppError::connection_failed(result.message(), config::api_base_url());
}

}  // namespace vantrel::services::onboarding
