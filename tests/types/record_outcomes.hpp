#pragma once
// Table checks for record readers: each case is a JSON text and the expected outcome, "ok" or the
// start of the reader's error line.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace vantrel::types::testing {

enum class From { text, bytes };

template <class T>
std::string read_outcome(std::string_view input, From from = From::text) {
  auto read = from == From::text ? json::read_text<T>(input) : json::read_bytes<T>(input);
  return read ? "ok" : read.error().to_string();
}

template <class T>
T read_ok(std::string_view input, From from = From::text) {
  auto read = from == From::text ? json::read_text<T>(input) : json::read_bytes<T>(input);
  if (!read) ADD_FAILURE() << input << ": " << read.error().to_string();
  return read ? std::move(read).value() : T{};
}

struct OutcomeCase {
  std::string_view input;
  std::string expected;  // "ok", or the start of the error line
};

template <class T>
void expect_outcomes(std::initializer_list<OutcomeCase> cases, From from = From::text) {
  for (const OutcomeCase& c : cases) {
    const std::string got = read_outcome<T>(c.input, from);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.input << "\n  gave: " << got;
  }
}

}  // namespace vantrel::types::testing
