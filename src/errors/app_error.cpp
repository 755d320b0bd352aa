/*
 * Builds each AppError variant and produces its texts. A factory fills in the payload for its kind
 * and then calls `render()`, which stores the one-line message, so `what()` can later hand out a
 * pointer without doing any work. `title()`, `friendly_message()` and `diagnostic()` instead work
 * out their text on each call from the kind and payload. Adding a kind therefore means touching
 * the name table, the switch in `render_message()`, a factory, and one of the payload groups that
 * `diagnostic()` consults.
 */
#include "errors/app_error.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <utility>

#include "text/debug_quote.hpp"

namespace vantrel {
namespace {

// Indexed by the numeric value of Kind, so the order must match the enum exactly: Api is value 8
// and its name sits at index 8. A surplus entry does not compile, but a missing one does: the last
// slots then hold empty names. Insert a new name at the same position as its enumerator.
constexpr std::array<std::string_view, AppError::kind_count> kind_names = {
    "NotAuthenticated",
    "ProjectNotDetected",
    "RestartAfterInit",
    "OrganizationNotFound",
    "ProjectNotFound",
    "AmbiguousProject",
    "NoProjectLinked",
    "ResourceNotFound",
    "Api",
    "ConnectionFailed",
    "ServerUnavailable",
    "AuthExpired",
    "AuthorizationPending",
    "AuthTimeout",
    "RateLimited",
    "Network",
    "Io",
    "Json",
    "Yaml",
    "Storage",
    "Upload",
    "Git",
    "Config",
    "InvalidInput",
    "Other",
    "Terminal",
    "Database",
    "Cancelled",
    "NotImplemented",
};

constexpr std::string_view not_authenticated_text =
    "Not authenticated\n\n  Set VANTREL_TOKEN for CI environments\n  Or run interactively: vantrel auth login";

constexpr std::string_view project_not_detected_text =
    "No git remote detected\n\n"
    "  vantrel identifies projects from git remotes.\n"
    "  Without one, agent sync and session tracking are unavailable.\n\n"
    "  Add a remote:   git remote add origin <url>\n"
    "  Or workspace:   vantrel init --workspace\n"
    "  Or just code:   vantrel code  (will offer setup inline)";

constexpr std::string_view auth_expired_text =
    "Authentication expired\n\n  Run interactively: vantrel auth login\n  Or set VANTREL_TOKEN for CI environments";

// The message of each variant; "{}" stands for the variant's text payload (RateLimited: seconds).
std::string render_message(AppError::Kind kind, const std::string& detail, std::uint16_t status,
                           std::uint64_t retry_after) {
  using K = AppError::Kind;
  // There is no default label, so a compiler that checks enum switches can point out a kind
  // without a message. The return after the switch serves only values outside the enumerators.
  switch (kind) {
    case K::NotAuthenticated:
      return std::string(not_authenticated_text);
    case K::ProjectNotDetected:
      return std::string(project_not_detected_text);
    case K::RestartAfterInit:
      return "Restarting after workspace init";
    case K::OrganizationNotFound:
      return "Organization not found: " + detail;
    case K::ProjectNotFound:
      return "Project not found: " + detail;
    case K::AmbiguousProject:
      return "Multiple organizations have projects linked to this repository";
    case K::NoProjectLinked:
      return "No project linked to repository: " + detail;
    case K::ResourceNotFound:
      return "Resource not found: " + detail;
    // Status 404 with detail "Not found" gives "API error (404): Not found".
    case K::Api:
      return fmt::format("API error ({}): {}", status, detail);
    // Neither the detail nor the base URL appears in this message; `diagnostic()` shows both and
    // `friendly_message()` shows the URL.
    case K::ConnectionFailed:
      return "Cannot connect to vantrel";
    case K::ServerUnavailable:
      return "vantrel is temporarily unavailable";
    case K::AuthExpired:
      return std::string(auth_expired_text);
    case K::AuthorizationPending:
      return "Authorization pending - waiting for user";
    case K::AuthTimeout:
      return "Authentication timed out";
    case K::RateLimited:
      return fmt::format("Rate limited \u2014 try again in {}s", retry_after);
    case K::Network:
      return "Network error: " + detail;
    case K::Io:
      return "IO error: " + detail;
    case K::Json:
      return "JSON error: " + detail;
    case K::Yaml:
      return "YAML error: " + detail;
    case K::Storage:
      return "Storage error: " + detail;
    case K::Upload:
      return "Upload failed: " + detail;
    case K::Git:
      return "Git error: " + detail;
    case K::Config:
      return "Configuration error: " + detail;
    case K::InvalidInput:
      return "Invalid input: " + detail;
    // The detail stands alone without a prefix, here and for NotImplemented, so an empty detail
    // gives an empty message.
    case K::Other:
      return detail;
    case K::Terminal:
      return "Terminal error: " + detail;
    case K::Database:
      return "Database error: " + detail;
    case K::Cancelled:
      return "Operation cancelled";
    case K::NotImplemented:
      return detail;
  }
  return detail;
}

// Kinds whose detail is the rendered text of a library or system error. `diagnostic()` prints that
// text without quotes, as in `Network(connection refused)`.
bool carries_error_value(AppError::Kind kind) {
  using K = AppError::Kind;
  return kind == K::Network || kind == K::Io || kind == K::Json || kind == K::Yaml || kind == K::Terminal;
}

// Kinds whose detail is plain text, which `diagnostic()` prints quoted and escaped, as in
// `ProjectNotFound("web")`. Api, ServerUnavailable and ConnectionFailed also hold text but are
// absent because `diagnostic()` formats them before asking here.
bool carries_text(AppError::Kind kind) {
  using K = AppError::Kind;
  switch (kind) {
    case K::OrganizationNotFound:
    case K::ProjectNotFound:
    case K::NoProjectLinked:
    case K::ResourceNotFound:
    case K::Storage:
    case K::Upload:
    case K::Git:
    case K::Config:
    case K::InvalidInput:
    case K::Other:
    case K::Database:
    case K::NotImplemented:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Leaves `message_` empty. Whoever calls this constructor must call `render()` before handing the
// error out, or `what()` returns an empty string.
AppError::AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

// --- Construction ------------------------------------------------------------------------------

AppError AppError::make(Kind kind, std::string detail) {
  // Suits kinds whose message needs nothing beyond the detail. A kind with a status or a delay has
  // to set that field before rendering, so it builds its error separately.
  AppError error(kind, std::move(detail));
  error.render();
  return error;
}

// Reads the kind, detail, status and delay, so it must run after the last of these is set. The
// base URL and the `io_code_` do not enter the message and may be set at any time.
void AppError::render() {
  message_ = render_message(kind_, detail_, status_, retry_after_);
}

AppError AppError::not_authenticated() {
  return make(Kind::NotAuthenticated);
}
AppError AppError::project_not_detected() {
  return make(Kind::ProjectNotDetected);
}
AppError AppError::restart_after_init() {
  return make(Kind::RestartAfterInit);
}
AppError AppError::organization_not_found(std::string name) {
  return make(Kind::OrganizationNotFound, std::move(name));
}
AppError AppError::project_not_found(std::string name) {
  return make(Kind::ProjectNotFound, std::move(name));
}
AppError AppError::ambiguous_project() {
  return make(Kind::AmbiguousProject);
}
AppError AppError::no_project_linked(std::string repository) {
  return make(Kind::NoProjectLinked, std::move(repository));
}
AppError AppError::resource_not_found(std::string name) {
  return make(Kind::ResourceNotFound, std::move(name));
}
AppError AppError::auth_expired() {
  return make(Kind::AuthExpired);
}
AppError AppError::authorization_pending() {
  return make(Kind::AuthorizationPending);
}
AppError AppError::auth_timeout() {
  return make(Kind::AuthTimeout);
}
AppError AppError::network(std::string http_client_error) {
  return make(Kind::Network, std::move(http_client_error));
}
AppError AppError::io(std::string system_error_text) {
  return make(Kind::Io, std::move(system_error_text));
}
AppError AppError::json(std::string json_error) {
  return make(Kind::Json, std::move(json_error));
}
AppError AppError::yaml(std::string yaml_error) {
  return make(Kind::Yaml, std::move(yaml_error));
}
AppError AppError::storage(std::string detail) {
  return make(Kind::Storage, std::move(detail));
}
AppError AppError::upload(std::string detail) {
  return make(Kind::Upload, std::move(detail));
}
AppError AppError::git(std::string detail) {
  return make(Kind::Git, std::move(detail));
}
AppError AppError::config(std::string detail) {
  return make(Kind::Config, std::move(detail));
}
AppError AppError::invalid_input(std::string detail) {
  return make(Kind::InvalidInput, std::move(detail));
}
AppError AppError::other(std::string detail) {
  return make(Kind::Other, std::move(detail));
}
AppError AppError::terminal(std::string error) {
  return make(Kind::Terminal, std::move(error));
}
AppError AppError::database(std::string detail) {
  return make(Kind::Database, std::move(detail));
}
AppError AppError::cancelled() {
  return make(Kind::Cancelled);
}
AppError AppError::not_implemented(std::string detail) {
  return make(Kind::NotImplemented, std::move(detail));
}

// Going through `make()` would render too early, with the status still at its initial 0, and an
// Api message would then read "API error (0): ...".
AppError AppError::with_status(Kind kind, std::uint16_t status, std::string message) {
  AppError error(kind, std::move(message));
  error.status_ = status;
  error.render();
  return error;
}

AppError AppError::api(std::uint16_t status, std::string message) {
  return with_status(Kind::Api, status, std::move(message));
}

// The status and message are kept for `detail()`, `status()` and `diagnostic()`; the rendered
// message for this kind is a fixed sentence.
AppError AppError::server_unavailable(std::uint16_t status, std::string message) {
  return with_status(Kind::ServerUnavailable, status, std::move(message));
}

AppError AppError::connection_failed(std::string message, std::string base_url) {
  AppError error(Kind::ConnectionFailed, std::move(message));
  error.base_url_ = std::move(base_url);
  error.render();
  return error;
}

AppError AppError::rate_limited(std::uint64_t retry_after_seconds) {
  AppError error(Kind::RateLimited, {});
  // Set before rendering because the message quotes it: 7 gives "try again in 7s", while a later
  // assignment would leave "0s" in the stored text.
  error.retry_after_ = retry_after_seconds;
  error.render();
  return error;
}

AppError AppError::io(const std::error_code& code) {
  // Delegates to the string overload, which has already rendered the message. Storing the code
  // afterwards is enough because the message does not depend on it.
  AppError error = io(code.message());
  error.io_code_ = code;
  return error;
}

// The caller's text becomes the detail and the message; the code's own wording is not added, so it
// is reachable only through `io_code()`.
AppError AppError::io(const std::error_code& code, std::string text) {
  AppError error = io(std::move(text));
  error.io_code_ = code;
  return error;
}

// --- Presentation ------------------------------------------------------------------------------

std::string_view AppError::kind_name(Kind kind) noexcept {
  // The array access is not bounds-checked, so `kind` must be one of the declared enumerators.
  return kind_names[static_cast<std::size_t>(kind)];
}

// Sorts a Network error by searching its text, since no structured cause is kept. The search is
// case-sensitive: "connection refused" gives Refused, but "Connection refused" gives Other.
AppError::NetworkClass AppError::classify_network() const noexcept {
  // The time-out test comes first: a text that mentions both counts as a time-out.
  if (detail_.find("timed out") != std::string::npos) return NetworkClass::TimedOut;
  if (detail_.find("connection refused") != std::string::npos) return NetworkClass::Refused;
  return NetworkClass::Other;
}

// The results are all string literals, so the returned view stays valid after the error itself is
// gone.
std::string_view AppError::title() const noexcept {
  switch (kind_) {
    case Kind::Api:
      // The split is at 500: status 503 is titled "Server error", status 404 just "Error".
      return status_ >= 500 ? "Server error" : "Error";
    case Kind::ConnectionFailed:
      return "Cannot connect to vantrel";
    case Kind::ServerUnavailable:
      return "Server temporarily unavailable";
    case Kind::AuthTimeout:
      return "Authentication timed out";
    case Kind::RateLimited:
      return "Rate limited";
    case Kind::Network:
      switch (classify_network()) {
        case NetworkClass::TimedOut:
          return "Connection timed out";
        case NetworkClass::Refused:
          return "Connection refused";
        case NetworkClass::Other:
          return "Network error";
      }
      // Reached only if the inner switch matches no class; it also keeps control from running into
      // the default label.
      return "Network error";
    default:
      return "Error";
  }
}

// Kinds without a longer explanation fall back to the stored `message_`, so this differs from
// `message()` only for the kinds listed in the switch.
std::string AppError::friendly_message() const {
  switch (kind_) {
    case Kind::Api:
      // Below 500 the server's own message is shown alone, so a 404 reads "Not found" without the
      // "API error (404)" prefix that `message()` has.
      if (status_ < 500) return detail_;
      return fmt::format("Server error\n\n  {}\n  Try again in a few moments.", detail_);
    case Kind::ConnectionFailed:
      return fmt::format("Cannot connect to vantrel\n\n  Check your internet connection and try again.\n  API: {}",
                         base_url_);
    case Kind::ServerUnavailable:
      return "vantrel is temporarily unavailable\n\n  The server is experiencing issues. Try again in a few moments.";
    case Kind::AuthTimeout:
      return "Authentication timed out\n\n  The verification code expired. Try again.";
    case Kind::RateLimited:
      return fmt::format("Too many requests. Please try again in {} seconds.", retry_after_);
    case Kind::Network:
      switch (classify_network()) {
        case NetworkClass::TimedOut:
          return "Connection timed out\n\n  The request took too long. Check your connection and try again.";
        case NetworkClass::Refused:
          return "Connection refused\n\n  Cannot reach the vantrel API. Is the server running?";
        case NetworkClass::Other:
          return "Network error\n\n  " + detail_;
      }
      return message_;
    default:
      return message_;
  }
}

// Kinds with several fields or a numeric one are formatted first, in braces with named fields. The
// others go on to the two group tests, and a kind in neither group has no payload to show.
std::string AppError::diagnostic() const {
  const std::string_view name = kind_name(kind_);
  switch (kind_) {
    case Kind::Api:
    case Kind::ServerUnavailable:
      return fmt::format("{} {{ status: {}, message: {} }}", name, status_, text::debug_quoted(detail_));
    case Kind::ConnectionFailed:
      return fmt::format("{} {{ message: {}, base_url: {} }}", name, text::debug_quoted(detail_),
                         text::debug_quoted(base_url_));
    case Kind::RateLimited:
      return fmt::format("{} {{ retry_after: {} }}", name, retry_after_);
    default:
      break;
  }
  // The text goes in as it stands, so line breaks in a library's error text remain in the result.
  if (carries_error_value(kind_)) return fmt::format("{}({})", name, detail_);
  if (carries_text(kind_)) return fmt::format("{}({})", name, text::debug_quoted(detail_));
  // Kinds without a payload give the bare name, such as `Cancelled`.
  return std::string(name);
}

std::string system_message(int error_number) {
  // The generic category reads the number as a POSIX errno value, which need not match the
  // platform's native error codes, on Windows for example.
  return std::error_code(error_number, std::generic_category()).message();
}

}  // namespace vantrel
