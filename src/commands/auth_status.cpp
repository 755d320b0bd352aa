/*
 * Prints whether the user is signed in, as whom, and when the stored token expires. A token from
 * the environment takes precedence, and the stored one is then left alone; otherwise the auth
 * manager yields a valid token or a kind of failure, and that kind picks the message. On both
 * paths the token is set on the client before the service is asked for the current user, because
 * that request is what proves the token. The failures handled here are printed instead of thrown,
 * so the command then returns normally.
 */
#include <fmt/format.h>

#include "commands/account_output.hpp"
#include "commands/auth.hpp"
#include "config/service_settings.hpp"
#include "services/client/service_failure.hpp"
#include "services/client/sign_in_endpoints.hpp"

namespace vantrel::commands::auth {
namespace {

namespace style = services::sign_in_style;

void print_headline(const services::SignInConsole& console, std::string_view symbol, std::string_view text,
                    output::Style symbol_style, output::Style text_style) {
  console.print(fmt::format("{} {}\n", console.paint(symbol, symbol_style), console.paint(text, text_style)));
}

// The purpose completes the sentence "Run … to …", so callers pass a bare verb such as "login" or
// "re-authenticate", without a full stop.
void print_hint(const services::SignInConsole& console, std::string_view purpose) {
  console.print(fmt::format("  {} Run {} to {}\n", console.paint("\u2192", style::grey),
                            console.paint(kLoginCommand, style::cyan), purpose));
}

void print_not_authenticated(const services::SignInConsole& console) {
  print_headline(console, "\u2717", "Not authenticated", style::red, style::red);
  console.print("\n");
  print_hint(console, "login");
}

void print_session_expired(const services::SignInConsole& console) {
  print_headline(console, "\u2717", "Session expired", style::yellow, style::yellow);
  console.print("\n");
  print_hint(console, "re-authenticate");
}

void print_cannot_connect(const services::SignInConsole& console, std::string_view reason) {
  print_headline(console, "\u2717", "Cannot connect to vantrel", style::red, style::red);
  console.print("\n");
  console.print(fmt::format("  {}\n", console.paint(shown(reason), style::grey)));
}

// The headline and the source row come out before the request, so a failure is reported below
// them. Stored tokens stay untouched even when the service rejects this one, because it did not
// come from there.
void status_of_environment_token(const AccountDeps& deps, const std::string& token) {
  const services::SignInConsole& console = deps.console;
  print_headline(console, "\u2713", "Authenticated via VANTREL_TOKEN", style::green, style::bold_green);
  console.print("\n");
  print_status_row(console, "Source", "Environment variable");
  deps.client->set_token(token);
  try {
    // The request is an argument and so finishes before any user row is printed; when it throws,
    // no partial rows appear.
    print_user_rows(console, services::get_current_user(*deps.client).user);
  } catch (const AppError& error) {
    console.print("\n");
    if (services::rejects_token(error)) {
      console.print(fmt::format("{} Token invalid - check VANTREL_TOKEN value\n", console.paint("\u2717", style::yellow)));
    } else {
      print_cannot_connect(console, unreachable_reason(error));
    }
  }
}

// The whole seconds from now until the expiry, truncated toward zero; none when the expiry lies
// beyond the times the clock can hold.
std::optional<std::int64_t> seconds_until(std::int64_t expires_at, std::chrono::system_clock::time_point now) {
  using Clock = std::chrono::system_clock;
  // Half the clock's range leaves room for the subtraction below. With a nanosecond clock the
  // maximum is about 9223372036 seconds, so the limit is 4611686018; an expiry at either end still
  // converts to clock ticks and can have a present-day time taken from it without overflow.
  constexpr std::int64_t kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() / 2;
  if (expires_at > kLimit || expires_at < -kLimit) return std::nullopt;
  const Clock::time_point expiry{std::chrono::seconds(expires_at)};
  return std::chrono::duration_cast<std::chrono::seconds>(expiry - now).count();
}

void print_token_rows(const AccountDeps& deps) {
  // An unknown expiry and one out of range both leave the row out; the auto-refresh row does not
  // depend on either.
  if (std::optional<std::int64_t> expires_at = deps.auth->token_expires_at()) {
    if (std::optional<std::int64_t> seconds_left = seconds_until(*expires_at, deps.now())) {
      print_status_row(deps.console, "Token expires", fmt::format("in {}", remaining_time_text(*seconds_left)));
    }
  }
  if (deps.auth->get_refresh_token()) print_status_row(deps.console, "Auto-refresh", "enabled");
}

// The vault's token, refreshed when due, and whose it is.
void status_of_stored_token(const AccountDeps& deps) {
  const services::SignInConsole& console = deps.console;
  const services::TokenRefreshResult token = deps.auth->get_valid_token();
  switch (token.kind()) {
    case services::TokenRefreshResult::Kind::NoRefreshToken: return print_not_authenticated(console);
    case services::TokenRefreshResult::Kind::AuthError: return print_session_expired(console);
    case services::TokenRefreshResult::Kind::ConnectionError: return print_cannot_connect(console, token.message());
    case services::TokenRefreshResult::Kind::Success: break;
  }

  deps.client->set_token(token.token());
  // Declared outside the try block so that the success headline waits for the service's answer and
  // the user is still at hand after it.
  std::optional<types::api::UserResponse> me;
  try {
    me = services::get_current_user(*deps.client);
  } catch (const AppError& error) {
    // Only a rejection by the service clears the stored tokens. After another AppError they are
    // kept, so a later run can try them again.
    if (!services::rejects_token(error)) return print_cannot_connect(console, unreachable_reason(error));
    print_session_expired(console);
    deps.auth->clear_tokens();
    return;
  }
  print_headline(console, "\u2713", "Authenticated", style::green, style::bold_green);
  console.print("\n");
  print_user_rows(console, me->user);
  print_token_rows(deps);
}

}  // namespace

void status(const AccountDeps& deps) {
  if (std::optional<std::string> token = config::env_token()) return status_of_environment_token(deps, *token);
  status_of_stored_token(deps);
}

void run_status(const cli::AuthStatus&, CommandContext&) { status(AccountDeps::standard()); }

}  // namespace vantrel::commands::auth
