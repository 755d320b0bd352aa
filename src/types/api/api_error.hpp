#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::types::api {

// The service's error object inside an error answer: {"error": {"message": …, …}}.
struct ApiErrorInner {
  std::string message;
  std::optional<std::uint64_t> retry_after;  // seconds, on a 429
  std::optional<std::string> code;           // e.g. "authorization_pending"
};

// The service's error answer.
struct ApiError {
  ApiErrorInner error;
};

}  // namespace vantrel::types::api
