#include "services/client/api_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "config/service_settings.hpp"
#include "output/debug_log.hpp"
#include "redact/redact_secrets.hpp"
#include "services/client/api_url.hpp"
#include "services/client/body_excerpt.hpp"
#include "text/percent.hpp"
#include "text/url_credentials.hpp"
#include "text/utf8.hpp"
#include "types/api/api_error.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::services {
namespace {

using std::chrono::steady_clock;

constexpr auto refresh_cooldown = std::chrono::seconds(60);
constexpr std::uint64_t default_retry_after_seconds = 20;
constexpr std::size_t error_body_quote_limit = 200;
constexpr std::size_t decode_body_quote_limit = 500;
// No debug line quotes more of a body than this.
constexpr std::size_t log_body_quote_limit = 4096;
constexpr std::string_view hidden_body = "<body not shown: it may hold credentials>";

std::string user_agent() {
  return fmt::format("vantrel-cli/{}", build::version);
}

std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The body in a message: whole up to the limit, else its first bytes and "...".
std::string quoted_body(std::string_view body) {
  if (body.size() <= error_body_quote_limit) return std::string(body);
  return std::string(text::utf8_prefix(body, error_body_quote_limit)) + "...";
}

// A body in a debug line: whole up to the limit, else its first bytes and how long it was.
std::string logged_body(std::string_view body) {
  if (body.size() <= log_body_quote_limit) return std::string(body);
  return fmt::format("{}... ({} bytes in all)", text::utf8_prefix(body, log_body_quote_limit), body.size());
}

// The message of an error answer whose body is not the service's error object.
std::string plain_error_message(std::uint16_t status, std::string_view body) {
  if (status >= 500 && status <= 599) {
    return body.empty() ? "Internal server error" : "Server error: " + quoted_body(body);
  }
  return body.empty() ? "Empty response from server" : "Unexpected response: " + quoted_body(body);
}

// Whether a request path (below "/api/v1", query included) belongs to the endpoints that receive
// what the agent and the model wrote: sessions (create with the prompt, update and end with
// summaries, import, shares), the per-session observability uploads (events, transcript turns,
// plans, subagents, gateway records, convention overrides) and the artifact queries.
bool carries_agent_text(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view segment = path.substr(at, end - at);
    if (segment == "sessions" || segment == "observability" || segment == "artifacts") return true;
    at = end + 1;
  }
  return false;
}

// The URL with every query value that holds a secret redacted (decoded, scrubbed, form-encoded
// again); the same bytes when none does. Query values carry the agent's text too (the tool
// server's stacks, searches), and a query string ends up in the service's access logs.
std::string url_with_redacted_query(const std::string& url) {
  const std::size_t start = url.find('?');
  if (start == std::string::npos) return url;
  const std::size_t end = std::min(url.find('#', start), url.size());
  std::string out = url.substr(0, start + 1);
  bool changed = false;
  std::string_view query = std::string_view(url).substr(start + 1, end - start - 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    std::string written(pair);
    if (equals != std::string_view::npos) {
      const std::string value = text::percent_decode(pair.substr(equals + 1), /*plus_is_space=*/true);
      const std::string redacted = redact::redact_secrets(value);
      if (redacted != value) {
        written = std::string(pair.substr(0, equals + 1)) + form_encode(redacted);
        changed = true;
      }
    }
    out += written;
    if (amp == std::string_view::npos) break;
    out += '&';
    query.remove_prefix(amp + 1);
  }
  if (!changed) return url;
  out += url.substr(end);
  return out;
}

}  // namespace

std::shared_ptr<ApiClient> ApiClient::create() {
  return create(ApiClientOptions{});
}

std::shared_ptr<ApiClient> ApiClient::create(ApiClientOptions options) {
  return std::shared_ptr<ApiClient>(new ApiClient(std::move(options)));
}

ApiClient::ApiClient(ApiClientOptions options)
    : base_url_(trim_trailing_slashes(options.base_url.empty() ? config::api_base_url() : std::move(options.base_url))),
      http_(HttpTransportOptions{user_agent(), options.request_timeout, options.connect_timeout}),
      clock_(options.clock ? std::move(options.clock) : [] { return steady_clock::now(); }),
      debug_log_(options.debug_log ? std::move(options.debug_log) : DebugSink(&output::debug_logger::log)) {
  // The first 401 may refresh at once.
  last_refresh_ = clock_() - refresh_cooldown;
}

// --- Token and sign-in manager ---------------------------------------------------------------------

void ApiClient::set_token(std::string token) {
  std::unique_lock lock(token_mutex_);
  token_ = std::move(token);
}

void ApiClient::clear_token() {
  std::unique_lock lock(token_mutex_);
  token_.reset();
}

std::optional<std::string> ApiClient::token() const {
  std::shared_lock lock(token_mutex_);
  return token_;
}

void ApiClient::set_auth_manager(const std::shared_ptr<TokenRefresher>& manager) {
  std::unique_lock lock(auth_manager_mutex_);
  auth_manager_ = manager;
}

// --- Building requests -----------------------------------------------------------------------------

ApiRequest ApiClient::request(std::string_view method, std::string_view path) const {
  return request_to_url(method, fmt::format("{}/api/v1{}", base_url_, path));
}

ApiRequest ApiClient::request_to_url(std::string_view method, std::string url) const {
  ApiRequest request;
  request.http.method = std::string(method);
  request.http.url = std::move(url);
  return request;
}

ApiRequest ApiClient::with_body(ApiRequest request, std::optional<std::string> json_body) {
  request.http.body = std::move(json_body);
  return request;
}

ApiRequest ApiClient::authorize(ApiRequest request) const {
  std::shared_lock lock(token_mutex_);
  if (token_) request.http.bearer_token = *token_;
  return request;
}

// --- Sending and mapping ---------------------------------------------------------------------------

void ApiClient::answer_by(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::lock_guard lock(deadline_mutex_);
  deadline_ = deadline;
}

HttpResponse ApiClient::send(const ApiRequest& request) const {
  // Redaction belongs to the way out, not to each caller: whatever an endpoint or a task puts
  // into such a body, its string values pass through the scrubber here, once, as JSON.
  // Query values are the same for every endpoint: none is meant to carry a secret.
  const std::string api_prefix = base_url_ + "/api/v1";
  if (!request.http.url.starts_with(api_prefix)) return send_as_is(request);
  const bool body_to_redact =
      request.http.body && carries_agent_text(std::string_view(request.http.url).substr(api_prefix.size()));
  std::string url = url_with_redacted_query(request.http.url);
  if (!body_to_redact && url == request.http.url) return send_as_is(request);
  ApiRequest redacted = request;
  redacted.http.url = std::move(url);
  if (body_to_redact) redacted.http.body = redact::redact_json_text(*request.http.body);
  return send_as_is(redacted);
}

HttpResponse ApiClient::send_as_is(const ApiRequest& request) const {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  {
    std::lock_guard lock(deadline_mutex_);
    deadline = deadline_;
  }
  if (!deadline) return http_.perform(request.http);
  // The deadline is measured on the steady clock, not the refresh cooldown's clock of the options.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left < std::chrono::milliseconds(1)) {
    throw AppError::network(
        fmt::format("error sending request for url ({}): operation timed out: its deadline has passed",
                    text::strip_url_credentials(request.http.url)));
  }
  HttpRequest limited = request.http;
  limited.time_limit = left;
  return http_.perform(limited);
}

std::string ApiClient::fetch(const ApiRequest& request) {
  HttpResponse response = send(request);
  if (response.status >= 200 && response.status <= 299) return std::move(response.body);
  throw map_error_response(response, request.sensitive_body, On401::Refresh, request.http.bearer_token);
}

AppError ApiClient::handle_error_response(const HttpResponse& response, bool sensitive_body) {
  return map_error_response(response, sensitive_body, On401::Refresh, token());
}

AppError ApiClient::error_from_response(const HttpResponse& response, bool sensitive_body) {
  return map_error_response(response, sensitive_body, On401::Refresh, token());
}

AppError ApiClient::error_without_refresh(const HttpResponse& response, bool sensitive_body) {
  return map_error_response(response, sensitive_body, On401::NoRefresh, std::nullopt);
}

AppError ApiClient::map_error_response(const HttpResponse& response, bool sensitive_body, On401 on_401,
                                       const std::optional<std::string>& sent_token) {
  const std::uint16_t status = response.status;
  const std::string body =
      sensitive_body ? std::string(hidden_body) : logged_body(redact_credential_members(response.body));
  log("API", fmt::format("Error response ({}): {}", status, body));

  DecodeResult<types::api::ApiError> service_error = decode_response_text<types::api::ApiError>(response.body);
  std::string message;
  std::optional<std::uint64_t> retry_after;
  std::optional<std::string> code;
  if (service_error.value) {
    types::api::ApiErrorInner& inner = service_error.value->error;
    message = std::move(inner.message);
    retry_after = inner.retry_after;
    code = std::move(inner.code);
  } else {
    message = plain_error_message(status, response.body);
  }

  if (status == 429) return AppError::rate_limited(retry_after.value_or(default_retry_after_seconds));
  if (status == 401) {
    if (code == "authorization_pending" || message == "authorization_pending") {
      return AppError::authorization_pending();
    }
    if (on_401 == On401::Refresh) refresh_on_unauthorized(sent_token);
    return AppError::auth_expired();
  }
  if (status >= 500) return AppError::server_unavailable(status, std::move(message));
  return AppError::api(status, std::move(message));
}

AppError ApiClient::decode_failure(std::string_view type_name, std::string_view error_text, std::string_view body,
                                   bool sensitive_body) const {
  // The credentials are taken out of the whole body before it is cut, so that a value cut short
  // is still recognised as one.
  const std::string redacted = sensitive_body ? std::string(hidden_body) : redact_credential_members(body);
  const std::string_view quoted = text::utf8_prefix(redacted, decode_body_quote_limit);
  log_error(fmt::format("Failed to decode response ({}): {}\nBody: {}", type_name, error_text, quoted));
  return AppError::other(fmt::format("Failed to decode API response: {}", error_text));
}

// --- Refresh after 401 -----------------------------------------------------------------------------

bool ApiClient::start_refresh_window() {
  std::lock_guard lock(last_refresh_mutex_);
  const steady_clock::time_point now = clock_();
  const bool cooling_down =
      last_refresh_ > now || std::chrono::duration_cast<std::chrono::seconds>(now - last_refresh_) < refresh_cooldown;
  if (cooling_down) return false;
  last_refresh_ = now;
  return true;
}

void ApiClient::refresh_on_unauthorized(const std::optional<std::string>& rejected_token) {
  std::shared_ptr<TokenRefresher> manager;
  {
    std::shared_lock lock(auth_manager_mutex_);
    manager = auth_manager_.lock();
  }
  if (!manager) return;
  if (!start_refresh_window()) {
    log("API", "401 received, refresh cooldown active \u2014 skipping");
    return;
  }
  log("API", "401 received, attempting token refresh...");
  try {
    TokenRefreshOutcome outcome = manager->refresh_after_unauthorized(rejected_token);
    if (outcome.access_token) {
      set_token(std::move(*outcome.access_token));
      log("API", "token refreshed, next request will use new token");
    } else {
      log_error(fmt::format("token refresh failed: {}", outcome.failure));
    }
  } catch (const std::exception& error) {
    log_error(fmt::format("token refresh error: {}", error.what()));
  }
}

// --- Debug log -------------------------------------------------------------------------------------

void ApiClient::log(std::string_view component, std::string_view message) const {
  debug_log_(component, message);
}

void ApiClient::log_error(std::string_view message) const {
  debug_log_("ERROR", fmt::format("[API] {}", message));
}

}  // namespace vantrel::services
