#pragma once

// Decoding of answer bodies for the service client, through the strict record reader.

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "errors/app_error.hpp"
#include "json/json.hpp"

namespace vantrel::services {

template <typename T>
struct DecodeResult {
  std::optional<T> value;
  std::string error_text;  // the reader's error line, when there is no value
};

// Reads a whole answer body (text) as the record T.
template <typename T>
DecodeResult<T> decode_response_text(std::string_view body) {
  json::ReadResult<T> read = json::read_text<T>(body);
  DecodeResult<T> result;
  if (read) {
    result.value = std::move(read).value();
  } else {
    result.error_text = read.error().to_string();
  }
  return result;
}

// Reads a whole answer body from its bytes as T, for the endpoints that decode an answer
// themselves rather than through the client's pipeline: a body that does not decode is a Network
// error ("error decoding response body: {}"); nothing is logged and the body is not quoted.
template <typename T>
T decode_response_bytes(std::string_view body) {
  json::ReadResult<T> read = json::read_bytes<T>(body);
  if (!read) throw AppError::network(fmt::format("error decoding response body: {}", read.error().to_string()));
  return std::move(read).value();
}

// The readable C++ name of T, for log lines.
template <typename T>
std::string type_display_name() {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(typeid(T).name());
}

}  // namespace vantrel::services
