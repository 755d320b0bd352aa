/*
 * Handles a launch whose sign-in has expired and prints the notice for people who have no access
 * yet. On an expired session the user is asked to sign in again, and the browser sign-in's result
 * becomes the return value; a refusal or a missing terminal leads to a line about going on without
 * resource sync and to none. The text goes through the console passed in, so the caller decides
 * where it appears.
 */
#include "commands/code_auth.hpp"

#include <fmt/format.h>

#include "config/service_settings.hpp"
#include "output/terminal_text.hpp"
#include "services/sign_in/onboarding.hpp"

namespace vantrel::commands {

namespace {

namespace style = services::sign_in_style;
namespace onboarding = services::onboarding;

constexpr std::string_view login_command = "vantrel auth login";

std::string grey_arrow(const services::SignInConsole& console) { return console.paint("\u2192", style::grey); }

void print_without_sync(const services::SignInConsole& console) {
  console.print("\n");
  console.print(console.paint("Launching Claude without resource sync...", output::Style{.dimmed = true}) + "\n");
}

}  // namespace

namespace code_auth {

std::optional<std::string> sign_in(const services::AuthManager& auth, const services::SignInConsole& console) {
  return onboarding::sign_in_with_browser(auth, console);
}

std::optional<std::string> handle_expired_session(const services::AuthManager& auth,
                                                  const services::SignInConsole& console) {
  onboarding::print_offer(console, /*expired=*/true);
  // The question is asked only where someone can answer it; otherwise the command to run later is
  // printed in its place.
  if (console.stdin_is_terminal) {
    // A question that yields no value counts as a no. After a yes the sign-in's result is returned
    // directly, so the line about resource sync is not printed here even when that result is none.
    if (console.confirm("Sign in again?").value_or(false)) return sign_in(auth, console);
    onboarding::print_declined(console, /*expired=*/true);
  } else {
    console.print(fmt::format("  {} Run {} to sign in\n", grey_arrow(console), console.paint(login_command, style::cyan)));
  }
  print_without_sync(console);
  return std::nullopt;
}

}  // namespace code_auth

void print_early_access_notice(const services::SignInConsole& console) {
  // The host is a configured value printed to a terminal, so control characters are removed first;
  // they could otherwise form escape sequences.
  const std::string host = output::without_control_characters(config::early_access_host());
  const output::Style link{.color = output::Color::Blue, .underline = true};
  console.print("\n");
  console.print(fmt::format("{} {}\n", console.paint("\u2298", style::yellow),
                            console.paint("vantrel is in early access", style::yellow)));
  console.print("\n");
  console.print(fmt::format("  {} We're onboarding teams in batches. Visit {} to request access.\n",
                            grey_arrow(console), console.paint(host, link)));
  console.print("\n");
  console.print(fmt::format("  {} Already have access? Run: {}\n", grey_arrow(console),
                            console.paint(login_command, style::cyan)));
  console.print("\n");
}

void print_early_access_notice() { print_early_access_notice(services::SignInConsole::standard()); }

}  // namespace vantrel::commands
