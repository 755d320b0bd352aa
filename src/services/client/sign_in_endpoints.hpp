#pragma once

// The service calls of a device-code sign-in:
//
//   AuthDeviceResponse device = request_device_code(client);           // POST /auth/device
//   AuthTokenResponse tokens = poll_device_token(client, device.device_code);  // POST /auth/token
//   UserResponse me = get_current_user(client);                        // GET /auth/me, bearer
//   AuthTokenResponse fresh = refresh_access_token(client, refresh_token);   // POST /auth/refresh
//
// All but the user call carry no bearer token, whatever the client holds, and no debug line quotes their
// answers (they hold codes and tokens); the device-code request has no body at all. Their answers
// are small records: one longer than 1 MiB is refused. A failure is thrown as AppError: the
// client's mapping for a non-2xx answer (a 401 "authorization_pending" is AuthorizationPending, a
// 429 RateLimited), Network when the request cannot be sent, Other "Failed to decode API response:
// {}" when a 2xx answer does not read as its record.

#include <string_view>

#include "services/client/api_client.hpp"
#include "types/api/sign_in.hpp"

namespace vantrel::services {

inline constexpr std::string_view device_code_grant_type = "urn:ietf:params:oauth:grant-type:device_code";

types::api::AuthDeviceResponse request_device_code(ApiClient& client);
types::api::AuthTokenResponse poll_device_token(ApiClient& client, std::string_view device_code);
// With the client's bearer token; a body that does not read is the client's decode error.
types::api::UserResponse get_current_user(ApiClient& client);
// The token refresh. Its 401 is AuthExpired at once: a rejected refresh token never makes the
// client start a refresh of its own with that same token.
types::api::AuthTokenResponse refresh_access_token(ApiClient& client, std::string_view refresh_token);

}  // namespace vantrel::services
