#pragma once

// Decoding of answer bodies for the service client.
// TEMPORARY: reads through nlohmann until the strict record reader is available.

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "types/api/api_error.hpp"

namespace vantrel::types::api {
inline void from_json(const nlohmann::json& j, ApiErrorInner& e) {
  e.message = j.at("message").get<std::string>();
  if (j.contains("retry_after") && !j["retry_after"].is_null()) e.retry_after = j["retry_after"].get<std::uint64_t>();
  if (j.contains("code") && !j["code"].is_null()) e.code = j["code"].get<std::string>();
}
inline void from_json(const nlohmann::json& j, ApiError& e) { e.error = j.at("error").get<ApiErrorInner>(); }
}  // namespace vantrel::types::api

namespace vantrel::services {

template <typename T>
struct DecodeResult {
  std::optional<T> value;
  std::string error_text;  // the reader's error, when there is no value
};

template <typename T>
DecodeResult<T> decode_response_text(std::string_view body) {
  DecodeResult<T> result;
  try {
    result.value = nlohmann::json::parse(body).get<T>();
  } catch (const std::exception& e) {
    result.error_text = e.what();
  }
  return result;
}

// The readable C++ name of T, for log lines.
template <typename T>
std::string type_display_name() {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(typeid(T).name());
}

}  // namespace vantrel::services
