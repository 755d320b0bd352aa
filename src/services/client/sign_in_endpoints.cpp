#include "services/client/sign_in_endpoints.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace vantrel::services {
namespace {

// The sign-in answers are a few small members; anything much longer is not one of them.
constexpr std::size_t kSignInAnswerLimit = 1024 * 1024;

// An exchange of credentials: no bearer token, no body in the debug log.
ApiRequest credential_request(const ApiClient& client, std::string_view path, const nlohmann::json& body) {
  ApiRequest request = client.request("POST", path);
  request.sensitive_body = true;
  request.http.max_response_bytes = kSignInAnswerLimit;
  // A generic JSON object keeps its keys sorted; text that is not UTF-8 cannot stop the request.
  if (!body.is_null()) request.http.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return request;
}

// A 2xx answer that does not read as its record fails the exchange. The answer did arrive, so
// this is said as such, not as a failure to reach the service.
template <typename T>
T read_answer_bytes(const std::string& body) {
  json::ReadResult<T> answer = json::read_bytes<T>(body);
  if (!answer) throw AppError::other(fmt::format("Failed to decode API response: {}", answer.error().to_string()));
  return std::move(answer).value();
}

}  // namespace

types::api::AuthDeviceResponse request_device_code(ApiClient& client) {
  const std::string body = client.fetch(credential_request(client, "/auth/device", nullptr));
  return read_answer_bytes<types::api::AuthDeviceResponse>(body);
}

types::api::AuthTokenResponse poll_device_token(ApiClient& client, std::string_view device_code) {
  const nlohmann::json poll = {{"device_code", device_code}, {"grant_type", device_code_grant_type}};
  const std::string body = client.fetch(credential_request(client, "/auth/token", poll));
  return read_answer_bytes<types::api::AuthTokenResponse>(body);
}

types::api::UserResponse get_current_user(ApiClient& client) {
  ApiRequest request = client.authorize(client.request("GET", "/auth/me"));
  request.http.max_response_bytes = kSignInAnswerLimit;
  return client.handle_response<types::api::UserResponse>(request);
}

types::api::AuthTokenResponse refresh_access_token(ApiClient& client, std::string_view refresh_token) {
  const ApiRequest request = credential_request(client, "/auth/refresh", {{"refresh_token", refresh_token}});
  const HttpResponse response = client.send(request);
  if (response.status < 200 || response.status > 299) throw client.error_without_refresh(response, true);
  return read_answer_bytes<types::api::AuthTokenResponse>(response.body);
}

}  // namespace vantrel::services
