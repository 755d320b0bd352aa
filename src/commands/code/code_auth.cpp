/*
 * Prints the sign-in notices of a launch and turns the person's answer into an access token or
 * none. The browser sign-in itself is left to the onboarding service, and a refused or impossible
 * question ends in an ordinary return with no value, so the caller can go on without sync.
 */
#include "commands/code/code_auth.hpp"

#include <fmt/format.h>

#include "config/service_settings.hpp"
#include "output/terminal_text.hpp"
#include "services/sign_in/onboarding.hpp"

namespace vantrel::commands::code {

namespace {

namespace style = services::sign_in_style;
namespace onboarding = services::onboarding;

constexpr std::string_view login_command = "vantrel auth login";

std::string grey_arrow(output::Terminal& terminal) {
  return terminal.paint("\u2192", style::grey);
}

void print_without_sync(output::Terminal& terminal) {
  terminal.out("\n");
  terminal.out(terminal.paint("Launching Claude without resource sync...", output::Style{.dimmed = true}) + "\n");
}

}  // namespace

namespace code_auth {

std::optional<std::string> sign_in(const services::AuthManager& auth, output::Terminal& terminal) {
  return onboarding::sign_in_with_browser(auth, terminal);
}

std::optional<std::string> handle_expired_session(const services::AuthManager& auth, output::Terminal& terminal,
                                                  bool may_ask) {
  onboarding::print_offer(terminal, /*expired=*/true);
  // Both conditions must hold before the question is put; if either fails, the command to run by
  // hand is printed instead.
  if (may_ask && terminal.stdin_is_terminal()) {
    // A question that yields no answer counts as no. A yes returns at once, so the "without
    // resource sync" line below is not printed here, even when the sign-in then brings no token.
    if (terminal.confirm("Sign in again?").value_or(false)) return sign_in(auth, terminal);
    onboarding::print_declined(terminal, /*expired=*/true);
  } else {
    terminal.out(
        fmt::format("  {} Run {} to sign in\n", grey_arrow(terminal), terminal.paint(login_command, style::cyan)));
  }
  print_without_sync(terminal);
  return std::nullopt;
}

}  // namespace code_auth

void print_early_access_notice(output::Terminal& terminal) {
  // The host comes from a setting, so its control characters are removed before it is painted and
  // printed.
  const std::string host = output::without_control_characters(config::early_access_host());
  const output::Style link{.color = output::Color::Blue, .underline = true};
  terminal.out("\n");
  terminal.out(fmt::format("{} {}\n", terminal.paint("\u2298", style::yellow),
                           terminal.paint("vantrel is in early access", style::yellow)));
  terminal.out("\n");
  terminal.out(fmt::format("  {} We're onboarding teams in batches. Visit {} to request access.\n",
                           grey_arrow(terminal), terminal.paint(host, link)));
  terminal.out("\n");
  terminal.out(fmt::format("  {} Already have access? Run: {}\n", grey_arrow(terminal),
                           terminal.paint(login_command, style::cyan)));
  terminal.out("\n");
}

}  // namespace vantrel::commands::code
