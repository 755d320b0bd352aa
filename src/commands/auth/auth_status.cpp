/*
 * Reports whether a sign-in works, whose it is and how long it lasts. A token in the environment
 * takes precedence and is checked as it stands; otherwise the manager supplies the stored token,
 * refreshed if due, and the service is asked about it. Both paths use look_up_account and turn its
 * outcome into printed lines. The stored path prints its success headline only after the user is
 * known, while the environment path prints first and checks afterwards.
 */
#include <fmt/format.h>

#include "commands/auth/account_output.hpp"
#include "commands/auth/auth.hpp"
#include "config/service_settings.hpp"
#include "services/sign_in/auth_manager.hpp"

namespace vantrel::commands::auth {
namespace {

namespace style = services::sign_in_style;

void print_headline(output::Terminal& terminal, std::string_view symbol, std::string_view text,
                    output::Style symbol_style, output::Style text_style) {
  terminal.out(fmt::format("{} {}\n", terminal.paint(symbol, symbol_style), terminal.paint(text, text_style)));
}

void print_hint(output::Terminal& terminal, std::string_view purpose) {
  terminal.out(fmt::format("  {} Run {} to {}\n", terminal.paint("\u2192", style::grey),
                           terminal.paint(kLoginCommand, style::cyan), purpose));
}

void print_not_authenticated(output::Terminal& terminal) {
  print_headline(terminal, "\u2717", "Not authenticated", style::red, style::red);
  terminal.out("\n");
  print_hint(terminal, "login");
}

void print_session_expired(output::Terminal& terminal) {
  print_headline(terminal, "\u2717", "Session expired", style::yellow, style::yellow);
  terminal.out("\n");
  print_hint(terminal, "re-authenticate");
}

// The reason may hold text from the service, so it goes through shown before printing.
void print_cannot_connect(output::Terminal& terminal, std::string_view reason) {
  print_headline(terminal, "\u2717", "Cannot connect to vantrel", style::red, style::red);
  terminal.out("\n");
  terminal.out(fmt::format("  {}\n", terminal.paint(shown(reason), style::grey)));
}

void status_of_environment_token(output::Terminal& terminal, const ServiceConnection& service,
                                 const std::string& token) {
  // Printed before the service is asked, so this headline says where the token comes from, not
  // that it was accepted; a rejection or connection failure is printed below it.
  print_headline(terminal, "\u2713", "Authenticated via VANTREL_TOKEN", style::green, style::bold_green);
  terminal.out("\n");
  print_status_row(terminal, "Source", "Environment variable");
  const AccountLookup account = look_up_account(service, token);
  switch (account.outcome) {
    case AccountLookup::Outcome::Found:
      return print_user_rows(terminal, *account.user);
    case AccountLookup::Outcome::Unreachable:
      terminal.out("\n");
      return print_cannot_connect(terminal, account.reason);
    case AccountLookup::Outcome::Rejected:
      terminal.out("\n");
      terminal.out(fmt::format("{} {}\n", terminal.paint("\u2717", style::yellow), kEnvironmentTokenInvalid));
      return;
  }
}

// The whole seconds from now until the expiry, truncated toward zero; none when the expiry lies
// beyond the times the clock can hold.
std::optional<std::int64_t> seconds_until(std::int64_t expires_at, std::chrono::system_clock::time_point now) {
  using Clock = std::chrono::system_clock;
  // Half the clock's range, so that neither the conversion to a time point nor the subtraction of
  // a present-day `now` overflows. On a clock counting nanoseconds in 64 bits the maximum is
  // 9223372036 s and the limit 4611686018 s.
  constexpr std::int64_t kLimit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() / 2;
  if (expires_at > kLimit || expires_at < -kLimit) return std::nullopt;
  const Clock::time_point expiry{std::chrono::seconds(expires_at)};
  // An expiry of 1000 with the clock at 940.4 leaves 59.6 s, cut to 59 and shown as "< 1 minute";
  // an expiry more than a second past gives a negative count.
  return std::chrono::duration_cast<std::chrono::seconds>(expiry - now).count();
}

void print_token_rows(CommandContext& context, const ServiceConnection& service) {
  if (std::optional<std::int64_t> expires_at = service.auth->token_expires_at()) {
    // An expiry out of range drops this row and leaves the rest of the report in place.
    if (std::optional<std::int64_t> seconds_left = seconds_until(*expires_at, context.now())) {
      print_status_row(context.terminal, "Token expires", fmt::format("in {}", remaining_time_text(*seconds_left)));
    }
  }
  if (service.auth->get_refresh_token()) print_status_row(context.terminal, "Auto-refresh", "enabled");
}

// The vault's token, refreshed when due, and whose it is.
void status_of_stored_token(CommandContext& context, const ServiceConnection& service) {
  output::Terminal& terminal = context.terminal;
  const services::TokenRefreshResult token = service.auth->get_valid_token();
  switch (token.kind()) {
    case services::TokenRefreshResult::Kind::NoRefreshToken:
      return print_not_authenticated(terminal);
    case services::TokenRefreshResult::Kind::AuthError:
      return print_session_expired(terminal);
    case services::TokenRefreshResult::Kind::ConnectionError:
      return print_cannot_connect(terminal, token.message());
    case services::TokenRefreshResult::Kind::Success:
      break;
  }

  // A token the manager holds to be valid can still be turned down by the service, so it is tried
  // in a real call, which may lead to one more refresh.
  const AccountLookup account = look_up_account(service, token.token());
  switch (account.outcome) {
    case AccountLookup::Outcome::Unreachable:
      return print_cannot_connect(terminal, account.reason);
    case AccountLookup::Outcome::Rejected:
      return print_session_expired(terminal);
    case AccountLookup::Outcome::Found:
      break;
  }
  print_headline(terminal, "\u2713", "Authenticated", style::green, style::bold_green);
  terminal.out("\n");
  print_user_rows(terminal, *account.user);
  // Runs after the lookup because that may have refreshed the token, and the expiry should be that
  // of the token now held.
  print_token_rows(context, service);
}

}  // namespace

void run_status(const AuthStatus&, CommandContext& context) {
  const ServiceConnection service = context.connect();
  if (std::optional<std::string> token = config::env_token()) {
    return status_of_environment_token(context.terminal, service, *token);
  }
  status_of_stored_token(context, service);
}

}  // namespace vantrel::commands::auth
