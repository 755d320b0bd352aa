#pragma once

// Lines and checks shared by the auth and whoami commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_context.hpp"
#include "errors/app_error.hpp"
#include "output/terminal.hpp"
#include "services/sign_in/onboarding.hpp"
#include "types/api/sign_in.hpp"

namespace vantrel::commands::auth {

inline constexpr std::string_view kLoginCommand = "vantrel auth login";

// Said when the service rejects the token of VANTREL_TOKEN. That token is never stored, so a
// rejection of it never touches the stored sign-in.
inline constexpr std::string_view kEnvironmentTokenInvalid = "Token invalid - check VANTREL_TOKEN value";

// "  {label}: {value}" with the label in grey and the value in cyan.
void print_status_row(output::Terminal& terminal, std::string_view label, std::string_view value);

// The Email, Name (when there is one) and Role rows of a user; text from the service is
// printed without control characters.
void print_user_rows(output::Terminal& terminal, const types::api::User& user);

// How long until a token expires: "< 1 minute" below 60 s (negative included), "{n} minutes"
// below an hour, else "{n} hours", always in whole units rounded down.
std::string remaining_time_text(std::int64_t seconds);

// Text from the service, safe to print.
std::string shown(std::string_view service_text);

// What asking the service whose a token is came to.
struct AccountLookup {
  enum class Outcome {
    Found,        // `user` holds the user
    Unreachable,  // the service could not be reached or could not answer now: `reason`
    Rejected,     // the token was rejected, and no refresh gave one the service accepts
  };
  Outcome outcome = Outcome::Found;
  std::optional<types::api::User> user;
  std::string reason;
  // Rejected: the stored sign-in was ended (its refresh was refused, or there was none).
  bool sign_in_ended = false;
  // Unreachable: the failed call of the service, when the failure was the call's own.
  std::optional<AppError> failure;
};

// The user of `token` (set on the client). When `token` is the stored one and the service rejects
// it (401, 403), the sign-in manager refreshes it once — serialised with the refreshes of every
// other process, so a token another process has just refreshed is taken as it is — and the call
// is made again with the new token. The stored sign-in is ended only when the refresh itself is
// refused or there is nothing to refresh with; a token from VANTREL_TOKEN is never refreshed and
// its rejection never touches the vault. A failure that is neither a rejection nor the service out
// of reach is thrown as it came: an answer did arrive, and the user is told what it was.
AccountLookup look_up_account(const ServiceConnection& service, const std::string& token);

}  // namespace vantrel::commands::auth
