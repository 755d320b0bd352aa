#pragma once
// Shared by the record tests: a reading's error text, and the recorded files of the real agent.

#include <fstream>
#include <sstream>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api::testing {

// "ok", or the reading error with its position.
template <class T>
std::string error_of(const json::ReadResult<T>& result) {
  return result ? "ok" : result.error().to_string();
}

// The bytes of a file in tests/types/fixtures (copied unchanged from recordings of the agent).
inline std::string fixture_text(const std::string& name) {
  std::ifstream file(std::string(VANTREL_TYPES_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace vantrel::types::api::testing
