#pragma once

// AppError: the one error type of the whole program.
//
// Every operation that can fail either returns its result or raises an AppError. Errors travel up
// to the process entry, which prints `message()` once (or nothing for Kind::Cancelled, exit code 130).
// AppError derives from std::exception, so it is thrown: `throw AppError::network("…")`, and
// `what()` is the same text as `message()`.
//
// Construct a variant with its named constructor (one per Kind, same order):
//
//   AppError::not_authenticated()            AppError::rate_limited(7)
//   AppError::project_not_found("web")       AppError::network("connection refused")
//   AppError::api(404, "Not found")          AppError::io(std::error_code) / AppError::io("…")
//   AppError::connection_failed(msg, url)    AppError::other("…")
//
// Inspect it with `kind()` and the payload accessors (`detail()`, `status()`, `base_url()`,
// `retry_after()`, `io_code()`); present it with `message()`, `title()`, `friendly_message()`, or
// `diagnostic()` for log lines (e.g. `Api { status: 404, message: "Not found" }`).
//
// Error values of libraries (the HTTP client, the OS, the JSON and YAML readers, the terminal) are
// carried as their rendered text, which is all that is ever shown of them.
//
// Code that routinely branches on a failure returns a Result<T> (errors/result.hpp) instead of
// throwing.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel {

class AppError : public std::exception {
 public:
  // Declaration order is part of the contract: the numeric values are stable.
  enum class Kind : std::uint8_t {
    NotAuthenticated,
    ProjectNotDetected,
    RestartAfterInit,
    OrganizationNotFound,
    ProjectNotFound,
    AmbiguousProject,
    NoProjectLinked,
    ResourceNotFound,
    Api,
    ConnectionFailed,
    ServerUnavailable,
    AuthExpired,
    AuthorizationPending,
    AuthTimeout,
    RateLimited,
    Network,
    Io,
    Json,
    Yaml,
    Storage,
    Upload,
    Git,
    Config,
    InvalidInput,
    Other,
    Terminal,
    Database,
    Cancelled,
    NotImplemented,
  };
  static constexpr int kind_count = static_cast<int>(Kind::NotImplemented) + 1;

  // --- Construction, one per variant -----------------------------------------------------------
  static AppError not_authenticated();
  static AppError project_not_detected();
  static AppError restart_after_init();
  static AppError organization_not_found(std::string name);
  static AppError project_not_found(std::string name);
  static AppError ambiguous_project();
  static AppError no_project_linked(std::string repository);
  static AppError resource_not_found(std::string name);
  static AppError api(std::uint16_t status, std::string message);
  static AppError connection_failed(std::string message, std::string base_url);
  static AppError server_unavailable(std::uint16_t status, std::string message);
  static AppError auth_expired();
  static AppError authorization_pending();
  static AppError auth_timeout();
  static AppError rate_limited(std::uint64_t retry_after_seconds);
  static AppError network(std::string http_client_error);
  static AppError io(std::string system_error_text);
  static AppError io(const std::error_code& code);
  // An Io error worded by the caller that still carries the system's error.
  static AppError io(const std::error_code& code, std::string text);
  static AppError json(std::string json_error);
  static AppError yaml(std::string yaml_error);
  static AppError storage(std::string detail);
  static AppError upload(std::string detail);
  static AppError git(std::string detail);
  static AppError config(std::string detail);
  static AppError invalid_input(std::string detail);
  static AppError other(std::string detail);
  static AppError terminal(std::string error);
  static AppError database(std::string detail);
  static AppError cancelled();
  static AppError not_implemented(std::string detail);

  // --- Inspection ------------------------------------------------------------------------------
  Kind kind() const noexcept { return kind_; }
  bool is(Kind kind) const noexcept { return kind_ == kind; }
  // The text payload: the name of a *NotFound variant, the message of Api / ServerUnavailable /
  // ConnectionFailed, the error text of Network / Io / Json / Yaml / Terminal, the detail of the
  // others. Empty for variants without one.
  const std::string& detail() const noexcept { return detail_; }
  // HTTP status of Api and ServerUnavailable; 0 for every other variant.
  std::uint16_t status() const noexcept { return status_; }
  // API base URL of ConnectionFailed; empty for every other variant.
  const std::string& base_url() const noexcept { return base_url_; }
  // Seconds of RateLimited; 0 for every other variant.
  std::uint64_t retry_after() const noexcept { return retry_after_; }
  // The OS error of an Io error built from an error_code.
  const std::optional<std::error_code>& io_code() const noexcept { return io_code_; }

  // --- Presentation ----------------------------------------------------------------------------
  // What the process entry prints.
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  // Short fixed heading used in one-line warnings.
  std::string_view title() const noexcept;
  // Longer explanation shown by the interactive sign-in flows.
  std::string friendly_message() const;
  // Variant name with its payload, for log lines.
  std::string diagnostic() const;

  static std::string_view kind_name(Kind kind) noexcept;

 private:
  AppError(Kind kind, std::string detail);
  static AppError make(Kind kind, std::string detail = {});
  static AppError with_status(Kind kind, std::uint16_t status, std::string message);
  void render();  // fills message_ once the payload is complete
  enum class NetworkClass { TimedOut, Refused, Other };
  NetworkClass classify_network() const noexcept;

  Kind kind_;
  std::string detail_;
  std::string base_url_;
  std::uint16_t status_ = 0;
  std::uint64_t retry_after_ = 0;
  std::optional<std::error_code> io_code_;
  std::string message_;  // rendered once at construction; what() points into it
};

// The system's text for an errno value ("No such file or directory").
std::string system_message(int error_number);

}  // namespace vantrel
