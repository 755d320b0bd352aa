/*
 * Asks the service whose a token is and sorts the reply into found, unreachable or rejected, with
 * printing helpers for the result. look_up_account puts the token on the shared client and asks
 * once; after a rejection of a stored token it has the manager refresh it and asks a second time.
 * ask_for_user returns an empty optional only for a rejection, which is what lets the lookup go on
 * to its next step.
 */
#include "commands/auth/account_output.hpp"

#include <fmt/format.h>

#include "config/service_settings.hpp"
#include "output/terminal_text.hpp"
#include "services/client/api_client.hpp"
#include "services/client/service_failure.hpp"
#include "services/client/sign_in_endpoints.hpp"
#include "services/sign_in/auth_manager.hpp"

namespace vantrel::commands::auth {
namespace {

namespace style = services::sign_in_style;
using Outcome = AccountLookup::Outcome;

AccountLookup found(types::api::User user) {
  return {.outcome = Outcome::Found, .user = std::move(user)};
}

// `failure` stays empty when only a refresh message is known, so a caller that wants to rethrow
// must check it first.
AccountLookup unreachable(std::string reason, std::optional<AppError> failure = std::nullopt) {
  return {.outcome = Outcome::Unreachable, .reason = std::move(reason), .failure = std::move(failure)};
}

AccountLookup rejected(bool sign_in_ended) {
  return {.outcome = Outcome::Rejected, .sign_in_ended = sign_in_ended};
}

// One call for the user: the user; none after a rejection; the lookup's answer for a service out
// of reach. Any other failure is thrown.
std::optional<AccountLookup> ask_for_user(const ServiceConnection& service) {
  try {
    return found(services::get_current_user(*service.client).user);
  } catch (const AppError& error) {
    // Tested before the rejection, and keeps a copy of the error so that login can rethrow the
    // original.
    if (std::optional<std::string> reason = services::connection_problem(error)) return unreachable(*reason, error);
    if (!services::rejects_token(error)) throw;
    return std::nullopt;
  }
}

}  // namespace

void print_status_row(output::Terminal& terminal, std::string_view label, std::string_view value) {
  terminal.out(fmt::format("  {} {}\n", terminal.paint(fmt::format("{}:", label), style::grey),
                           terminal.paint(value, style::cyan)));
}

void print_user_rows(output::Terminal& terminal, const types::api::User& user) {
  print_status_row(terminal, "Email", shown(user.email));
  if (user.name) print_status_row(terminal, "Name", shown(*user.name));
  print_status_row(terminal, "Role", shown(user.platform_role));
}

std::string remaining_time_text(std::int64_t seconds) {
  if (seconds < 60) return "< 1 minute";
  if (seconds < 3600) return fmt::format("{} minutes", seconds / 60);
  return fmt::format("{} hours", seconds / 3600);
}

std::string shown(std::string_view service_text) {
  return output::without_control_characters(service_text);
}

AccountLookup look_up_account(const ServiceConnection& service, const std::string& token) {
  service.client->set_token(token);
  if (std::optional<AccountLookup> answer = ask_for_user(service)) return std::move(*answer);
  // Must come before the refresh: the manager would renew the stored sign-in, which an environment
  // token is no part of.
  if (config::env_token()) return rejected(false);

  const services::TokenRefreshResult refreshed = service.auth->refresh_tokens(token);
  switch (refreshed.kind()) {
    case services::TokenRefreshResult::Kind::ConnectionError:
      // The stored sign-in is kept, since a refresh that got no answer does not show that the
      // refresh token is bad.
      return unreachable(refreshed.message());
    case services::TokenRefreshResult::Kind::NoRefreshToken:
    case services::TokenRefreshResult::Kind::AuthError:
      // Both cases leave nothing that could renew the token, so the stored sign-in is cleared and
      // `sign_in_ended` reports it.
      service.auth->clear_tokens();
      return rejected(true);
    case services::TokenRefreshResult::Kind::Success:
      break;
  }
  // The refreshed token is on the client. The service turning it down too says nothing against
  // the refresh token it was just exchanged for, so the sign-in stays.
  if (std::optional<AccountLookup> answer = ask_for_user(service)) return std::move(*answer);
  return rejected(false);
}

}  // namespace vantrel::commands::auth
