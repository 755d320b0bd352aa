#pragma once
// The JSON body of a failed service answer. The service client reads it from every answer whose
// status is not 2xx to take the error text, the delay of a 429 answer and the
// "authorization_pending" word of a 401 answer.

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct ApiErrorInner {
  std::string message;
  std::optional<std::uint64_t> retry_after;  // seconds to wait (429 answers)
  std::optional<std::string> code;           // a machine-readable word, such as "authorization_pending"
};

constexpr auto describe(json::Tag<ApiErrorInner>) {
  using R = ApiErrorInner;
  return json::record("ApiErrorInner", json::required("message", &R::message),
                      json::optional("retry_after", &R::retry_after), json::optional("code", &R::code));
}

// `error` is required and refuses null, so such a body does not read as an error record.
struct ApiError {
  ApiErrorInner error;
};

constexpr auto describe(json::Tag<ApiError>) {
  return json::record("ApiError", json::required("error", &ApiError::error));
}

}  // namespace vantrel::types::api
