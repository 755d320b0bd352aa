#pragma once

// The interactive device-code sign-in and the guard that commands run before they use the
// service.
//
//   // a command that needs the service (the status overview, init --workspace, sessions, …):
//   auto [client, auth] = context.connect();
//   std::string token = onboarding::ensure_authenticated(*auth, context.terminal);
//
//   // `code`, which goes on without the service when sign-in fails:
//   std::optional<std::string> token = onboarding::sign_in_with_browser(*auth, context.terminal);
//
// They talk to the user only through the output::Terminal they are given.
//
// Everything blocks the calling thread (service calls, vault, the sleeps between polls, the
// question): asynchronous callers run it on the blocking pool.

#include <optional>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "output/color.hpp"
#include "output/terminal.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "types/api/sign_in.hpp"

namespace vantrel::services {

// The colours of the sign-in lines.
namespace sign_in_style {
inline constexpr output::Style plain{};
inline constexpr output::Style grey{.color = output::Color::BrightBlack};
inline constexpr output::Style green{.color = output::Color::Green};
inline constexpr output::Style bold_green{.color = output::Color::Green, .bold = true};
inline constexpr output::Style red{.color = output::Color::Red};
inline constexpr output::Style yellow{.color = output::Color::Yellow};
inline constexpr output::Style cyan{.color = output::Color::Cyan};
inline constexpr output::Style bold_cyan{.color = output::Color::Cyan, .bold = true};
inline constexpr output::Style bright_cyan{.color = output::Color::BrightCyan};
inline constexpr output::Style bold{.bold = true};
}  // namespace sign_in_style

}  // namespace vantrel::services

namespace vantrel::services::onboarding {

// The address the user visits: `verification_uri_complete` as sent, else
// "{web_base_url}/auth/device-verify?code={user_code, percent-encoded}".
std::string verification_address(const types::api::AuthDeviceResponse& device, std::string_view web_base_url);

// How one sign-in path shows the device code.
struct DeviceCodeLook {
  bool grey_arrow = true;         // the "→" before "Browser opened"
  std::string_view waiting_line;  // printed in grey before the wait
};

// "  Code: …", "  URL: …", an empty line; the browser opened when both standard streams are
// terminals ("→ Browser opened"), else "→ Open the URL above in your browser"; an empty line and
// the waiting line. The address is the web app's, built from the configured web base URL.
void show_device_code(output::Terminal& terminal, const types::api::AuthDeviceResponse& device,
                      const DeviceCodeLook& look);

// The errors after which trying again soon may work: the service unreachable, overloaded or
// rate-limiting, a failed upload, and Api 429, 502, 503 and 504.
bool is_transient(const AppError& error);

// "✗ Authentication failed", the error's friendly message in grey, the retry hints.
void print_failure_block(output::Terminal& terminal, const AppError& error);

// The sign-in offer: an empty line; when `expired` "~ Session expired" and why, else the
// headline and the three benefit lines; an empty line. (`code` shows it before its own question.)
void print_offer(output::Terminal& terminal, bool expired);

// After a declined offer: an empty line, "→ Continuing without sync...", and unless `expired`
// the tip to run "vantrel auth login".
void print_declined(output::Terminal& terminal, bool expired);

// Signs in at once: "Opening browser...", the code, the wait, "✓ Signed in". The new access
// token (stored, and set on the manager's client), or none after the failure block.
std::optional<std::string> sign_in_with_browser(const AuthManager& auth, output::Terminal& terminal);

// Offers sign-in ("Sign in?", or "Sign in again?" when `expired`, yes by default) and signs in
// when accepted. The new access token; AppError::Cancelled when the user declines, the question
// cannot be asked, or the sign-in fails.
std::string prompt_sign_in(const AuthManager& auth, bool expired, output::Terminal& terminal);

// A usable access token, also set on the manager's client: the current one (refreshed when
// due), or a new sign-in offered on a terminal. Without a terminal: NotAuthenticated (nobody signed in) or
// AuthExpired (the refresh was refused). An unreachable service: ConnectionFailed with the reason and the API
// base URL. Vault failures as they come.
std::string ensure_authenticated(const AuthManager& auth, output::Terminal& terminal);

}  // namespace vantrel::services::onboarding
