#pragma once

// ApiClient: the program's one client of the service's HTTP API.
//
// Shared by reference counting: the command that builds it, its tasks and its sign-in manager
// hold the same instance, so a token replaced by one of them is used by the next request of all.
// Synchronous and thread-safe; asynchronous code runs it on the blocking pool.
//
// Every request: URL "{base_url}/api/v1{path}", user agent "vantrel-cli/{version}", a total
// limit per request (30 s), sent once and never repeated. A failure is thrown as AppError:
//   sending or reading fails             -> Network
//   2xx whose body does not decode as T  -> Other "Failed to decode API response: {}"
//   429                                  -> RateLimited (the body's retry_after, else 20 s)
//   401 "authorization_pending"          -> AuthorizationPending
//   other 401                            -> AuthExpired, after the installed sign-in manager had
//                                           its chance to refresh the token (once a minute)
//   500 and above                        -> ServerUnavailable
//   any other status                     -> Api with the status and the service's message
//
// Endpoint methods are free functions over the client; they build the path with api_path
// (services/client/api_url.hpp), which encodes every segment and query value:
//
//   SessionListResponse list_sessions(ApiClient& client, std::string_view org_id,
//                                     std::uint32_t per_page, std::optional<std::string> status) {
//     return client.get<SessionListResponse>(
//         api_path({org_id, "sessions"}, {{"per_page", std::to_string(per_page)}, {"status", status}}));
//   }
//
//   Session end_session(ApiClient& client, std::string_view org_id, std::string_view id,
//                       const SessionEndRequest& body) {
//     return client.post<Session>(api_path({org_id, "sessions", id, "end"}), json::write(body));
//   }
//
// Methods that need their own decoding call `fetch` (the 2xx body, or the mapped error) and decode
// it themselves; those that inspect the status call `send` and `error_from_response`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"
#include "services/client/http_transport.hpp"
#include "services/client/response_decoding.hpp"
#include "services/client/token_refresher.hpp"

namespace vantrel::services {

// A request on its way through the client: the HTTP request plus how to log it.
struct ApiRequest {
  HttpRequest http;
  // Set for exchanges whose bodies hold credentials (sign-in, refresh): no debug line quotes
  // their bodies.
  bool sensitive_body = false;
};

// Writes one debug-log line: component, message.
using DebugSink = std::function<void(std::string_view component, std::string_view message)>;

struct ApiClientOptions {
  // Prefix of every request URL, without trailing "/"; empty: the configured API base URL.
  std::string base_url;
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  // Limit for establishing a connection alone; none: only request_timeout applies.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Monotonic clock of the refresh cooldown; empty: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Debug-log sink; empty: the process debug log.
  DebugSink debug_log;
};

class ApiClient {
 public:
  // The client for the configured API base URL with the standard settings.
  static std::shared_ptr<ApiClient> create();
  static std::shared_ptr<ApiClient> create(ApiClientOptions options);

  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  const std::string& base_url() const noexcept { return base_url_; }

  // --- Bearer token and sign-in manager ---------------------------------------------------------
  void set_token(std::string token);
  void clear_token();
  std::optional<std::string> token() const;
  // Installs the manager asked to refresh the token after a 401. The client keeps a weak handle:
  // the manager holds the client, so whoever installs it keeps the manager alive.
  void set_auth_manager(const std::shared_ptr<TokenRefresher>& manager);

  // --- Deadline ----------------------------------------------------------------------------------
  // Every request from now on must be answered by `deadline`: its time limit is the shorter of the
  // client's own and the time left, and one made after the deadline fails at once (Network, "timed
  // out"). Without a deadline (the default, or after answer_by(std::nullopt)) each request has the
  // client's limit. The status overview uses it to answer in seconds whatever the service does.
  void answer_by(std::optional<std::chrono::steady_clock::time_point> deadline);

  // --- Building requests --------------------------------------------------------------------------
  // A request to "{base_url}/api/v1{path}"; the path begins with "/" (see api_path).
  ApiRequest request(std::string_view method, std::string_view path) const;
  // A request to a URL formed by the caller from base_url().
  ApiRequest request_to_url(std::string_view method, std::string url) const;
  // Adds the bearer token, when one is set.
  ApiRequest authorize(ApiRequest request) const;

  // --- The request methods: authorised request, decoded answer --------------------------------------
  template <typename T>
  T get(std::string_view path) {
    return handle_response<T>(authorize(request("GET", path)));
  }
  template <typename T>
  T post(std::string_view path, std::optional<std::string> json_body = std::nullopt) {
    return handle_response<T>(authorize(with_body(request("POST", path), std::move(json_body))));
  }
  template <typename T>
  T put(std::string_view path, std::optional<std::string> json_body = std::nullopt) {
    return handle_response<T>(authorize(with_body(request("PUT", path), std::move(json_body))));
  }
  template <typename T>
  T patch(std::string_view path, std::optional<std::string> json_body = std::nullopt) {
    return handle_response<T>(authorize(with_body(request("PATCH", path), std::move(json_body))));
  }
  template <typename T>
  T del(std::string_view path) {
    return handle_response<T>(authorize(request("DELETE", path)));
  }

  // --- The pipeline -------------------------------------------------------------------------------
  // Sends an authorised request and decodes a 2xx body as T; any other status becomes the mapped
  // error.
  template <typename T>
  T handle_response(const ApiRequest& request) {
    const std::string body = fetch(request);
    return decode_or_throw<T>(body, request);
  }
  // Sends the request and returns the body of a 2xx answer; throws the mapped error otherwise.
  std::string fetch(const ApiRequest& request);
  // Sends the request once and returns the answer whatever its status; throws only Network.
  // The JSON body of a request to the endpoints that receive the agent's and the model's text
  // (sessions, observability uploads, artifact queries) is sent with redact::redact_json_text
  // applied: no caller can send such a text unredacted.
  HttpResponse send(const ApiRequest& request) const;
  // The error for a non-2xx answer (never a success). A 401 first lets the sign-in manager refresh.
  AppError handle_error_response(const HttpResponse& response, bool sensitive_body = false);
  // The same mapping, for callers that inspect the status themselves.
  AppError error_from_response(const HttpResponse& response, bool sensitive_body = false);
  // The same mapping without the refresh after a 401, which becomes AuthExpired at once: for the
  // refresh exchange itself, whose rejected refresh token must not start a second exchange.
  AppError error_without_refresh(const HttpResponse& response, bool sensitive_body = false);

  // After a 401 of a request that carried `rejected_token`: asks the installed sign-in manager for
  // a new token, at most once a minute. Never fails; the outcome only reaches the debug log.
  void refresh_on_unauthorized(const std::optional<std::string>& rejected_token);

  // --- Debug log ----------------------------------------------------------------------------------
  // The debug lines of the endpoint methods go through the client's sink, so that tests see them.
  // One line under `component`.
  void log(std::string_view component, std::string_view message) const;
  // One error line: component "ERROR", message "[API] {message}".
  void log_error(std::string_view message) const;

 private:
  explicit ApiClient(ApiClientOptions options);

  static ApiRequest with_body(ApiRequest request, std::optional<std::string> json_body);
  HttpResponse send_as_is(const ApiRequest& request) const;
  enum class On401 { Refresh, NoRefresh };
  AppError map_error_response(const HttpResponse& response, bool sensitive_body, On401 on_401,
                              const std::optional<std::string>& sent_token);
  bool start_refresh_window();

  template <typename T>
  T decode_or_throw(const std::string& body, const ApiRequest& request) const {
    DecodeResult<T> decoded = decode_response_text<T>(body);
    if (decoded.value) return std::move(*decoded.value);
    throw decode_failure(type_display_name<T>(), decoded.error_text, body, request.sensitive_body);
  }
  AppError decode_failure(std::string_view type_name, std::string_view error_text, std::string_view body,
                          bool sensitive_body) const;

  std::string base_url_;
  HttpTransport http_;
  mutable std::shared_mutex token_mutex_;
  std::optional<std::string> token_;
  mutable std::shared_mutex auth_manager_mutex_;
  std::weak_ptr<TokenRefresher> auth_manager_;
  std::mutex last_refresh_mutex_;
  std::chrono::steady_clock::time_point last_refresh_;
  std::function<std::chrono::steady_clock::time_point()> clock_;
  DebugSink debug_log_;
  mutable std::mutex deadline_mutex_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace vantrel::services
