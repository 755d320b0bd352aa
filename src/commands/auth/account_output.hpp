#pragma once

// Lines shared by the auth and whoami commands.

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "output/terminal.hpp"
#include "services/sign_in/onboarding.hpp"
#include "types/api/sign_in.hpp"

namespace vantrel::commands::auth {

inline constexpr std::string_view kLoginCommand = "vantrel auth login";

// "  {label}: {value}" with the label in grey and the value in cyan.
void print_status_row(output::Terminal& terminal, std::string_view label, std::string_view value);

// The Email, Name (when there is one) and Role rows of a user; text from the service is
// printed without control characters.
void print_user_rows(output::Terminal& terminal, const types::api::User& user);

// How long until a token expires: "< 1 minute" below 60 s (negative included), "{n} minutes"
// below an hour, else "{n} hours", always in whole units rounded down.
std::string remaining_time_text(std::int64_t seconds);

// Why a failed call did not reach the service: the connection problem's reason, or the
// error's message for any other failure.
std::string unreachable_reason(const AppError& error);

// Text from the service, safe to print.
std::string shown(std::string_view service_text);

}  // namespace vantrel::commands::auth
