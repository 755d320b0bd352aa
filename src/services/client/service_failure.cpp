#include "services/client/service_failure.hpp"

#include <fmt/format.h>

namespace vantrel::services {

std::optional<std::string> connection_problem(const AppError& error) {
  using Kind = AppError::Kind;
  switch (error.kind()) {
    case Kind::Api:
      if (error.status() < 500) return std::nullopt;
      return fmt::format("Server error ({}): {}", error.status(), error.detail());
    case Kind::ConnectionFailed:
    case Kind::ServerUnavailable:
    case Kind::Network:
      return error.detail();
    case Kind::RateLimited:
      return fmt::format("Rate limited \u2014 try again in {}s", error.retry_after());
    default:
      return std::nullopt;
  }
}

bool rejects_token(const AppError& error) {
  return error.is(AppError::Kind::AuthExpired) || (error.is(AppError::Kind::Api) && error.status() == 403);
}

}  // namespace vantrel::services
