#pragma once
// Reading helpers shared by the record tests.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace vantrel::testing {}

namespace vantrel::types::api::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

// Whether the input is read as text or, like the answers decoded from their bytes, as bytes
// (every string checked for valid UTF-8).
enum class From { text, bytes };

template <class T>
json::ReadResult<T> read_from(std::string_view input, From from) {
  return from == From::text ? json::read_text<T>(input) : json::read_bytes<T>(input);
}

// "ok" when `text` reads as T, else the reading error's full text.
template <class T>
std::string error_of(std::string_view text, From from = From::text) {
  auto result = read_from<T>(text, from);
  return result ? "ok" : result.error().to_string();
}

// The record read from `text`; fails the test (and returns an empty record) when it does not read.
template <class T>
T read_ok(std::string_view text, From from = From::text) {
  auto result = read_from<T>(text, from);
  if (!result) {
    ADD_FAILURE() << "reading " << text << ": " << result.error().to_string();
    return T{};
  }
  return std::move(result).value();
}

// One row of a reading table: the input and "ok" or the start of the expected error text.
struct OutcomeCase {
  std::string_view input;
  std::string expected;
};

template <class T>
void expect_outcomes(std::initializer_list<OutcomeCase> cases, From from = From::text) {
  for (const OutcomeCase& c : cases) {
    const std::string got = error_of<T>(c.input, from);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.input << "\n  gave: " << got;
  }
}

}  // namespace vantrel::types::api::testing
