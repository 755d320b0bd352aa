#pragma once
// Reading helpers shared by the record tests.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace vantrel::types::api::testing {

// "ok" when `text` reads as T, else the reading error's full text.
template <class T>
std::string error_of(std::string_view text) {
  auto result = json::read_text<T>(text);
  return result ? "ok" : result.error().to_string();
}

// The record read from `text`; fails the test (and returns an empty record) when it does not read.
template <class T>
T read_ok(std::string_view text) {
  auto result = json::read_text<T>(text);
  if (!result) {
    ADD_FAILURE() << "reading " << text << ": " << result.error().to_string();
    return T{};
  }
  return std::move(result).value();
}

}  // namespace vantrel::types::api::testing
