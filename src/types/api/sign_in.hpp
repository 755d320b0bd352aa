#pragma once
// The service's sign-in answers: the device code that starts a device-code sign-in, the tokens
// that its approval (and every token refresh) hands out, and the signed-in user. All three are
// bare JSON objects, without the `data` envelope.

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

// The answer of POST /auth/device.
struct AuthDeviceResponse {
  std::string device_code;                               // sent back with every poll
  std::string user_code;                                 // the short code the user confirms
  std::string verification_uri;                          // not used by the sign-in
  std::optional<std::string> verification_uri_complete;  // the address to show and open, code included
  std::uint32_t expires_in = 0;                          // seconds the device code lives
  std::uint32_t interval = 0;                            // seconds to wait before each poll
};

constexpr auto describe(json::Tag<AuthDeviceResponse>) {
  using R = AuthDeviceResponse;
  return json::record("AuthDeviceResponse", json::required("device_code", &R::device_code),
                      json::required("user_code", &R::user_code),
                      json::required("verification_uri", &R::verification_uri),
                      json::optional("verification_uri_complete", &R::verification_uri_complete).element_required(),
                      json::required("expires_in", &R::expires_in), json::required("interval", &R::interval));
}

// The answer of an approved POST /auth/token poll and of POST /auth/refresh.
struct AuthTokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;  // none: a refresh keeps the refresh token it sent
  std::uint32_t expires_in = 0;              // the access token's lifetime in seconds
  std::string token_type;                    // not used
};

constexpr auto describe(json::Tag<AuthTokenResponse>) {
  using R = AuthTokenResponse;
  return json::record("AuthTokenResponse", json::required("access_token", &R::access_token),
                      json::optional("refresh_token", &R::refresh_token).element_required(),
                      json::required("expires_in", &R::expires_in), json::required("token_type", &R::token_type));
}

// The signed-in user.
struct User {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  std::string platform_role;  // the user's role on the service, as sent
  std::optional<json::DateTime> created_at;
};

constexpr auto describe(json::Tag<User>) {
  using R = User;
  return json::record("User", json::required("id", &R::id), json::required("email", &R::email),
                      json::optional("name", &R::name).element_required(),
                      json::required("platform_role", &R::platform_role), json::optional("created_at", &R::created_at));
}

// The answer of GET /auth/me.
struct UserResponse {
  User user;
};

constexpr auto describe(json::Tag<UserResponse>) {
  return json::record("UserResponse", json::required("user", &UserResponse::user));
}

}  // namespace vantrel::types::api
