/*
 * Reads environment variables into owned strings and offers a UTF-8 filter over a replaceable
 * lookup.
 */
#include "config/environment.hpp"

#include <cstdlib>

#include "text/utf8.hpp"

namespace vantrel::config {

std::optional<std::string> env_value(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not guarantee, hence the temporary
  // copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

EnvLookup process_env() {
  return [](std::string_view name) { return env_value(name); };
}

std::optional<std::string> env_text(std::string_view name, const EnvLookup& env) {
  auto value = env(name);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace vantrel::config
