#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::config {

// Looks up one environment variable: its raw bytes, or nothing when it is not set.
// Decisions that depend on the environment take one of these so that tests can hand in a
// fixed environment instead of changing the process's own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment, read afresh on every call (a changed variable is seen at once).
std::optional<std::string> env_value(std::string_view name);

// An EnvLookup over the process environment.
EnvLookup process_env();

// The variable's value only when it is valid UTF-8; other values count as absent.
std::optional<std::string> env_text(std::string_view name, const EnvLookup& env = process_env());

}  // namespace vantrel::config
