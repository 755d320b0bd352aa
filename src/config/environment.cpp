#include "config/environment.hpp"

#include <utf8proc.h>

#include <cstdlib>

namespace vantrel::config {

std::optional<std::string> env_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

EnvLookup process_env() { return [](std::string_view name) { return env_value(name); }; }

std::optional<std::string> env_text(std::string_view name, const EnvLookup& env) {
  auto value = env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

namespace {

// Calls visit(code_point) for each character; stops and returns false at the first
// invalid sequence.
template <typename Visit>
bool for_each_code_point(std::string_view text, Visit visit) {
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &code_point);
    if (used <= 0) return false;
    if (!visit(code_point)) return true;
    bytes += used;
    remaining -= used;
  }
  return true;
}

// The Unicode White_Space property: the space separators plus the line and paragraph
// separators and the control characters tab, line feed, vertical tab, form feed, carriage
// return and next line.
bool is_white_space(utf8proc_int32_t code_point) {
  if ((code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x85) return true;
  switch (utf8proc_category(code_point)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  return for_each_code_point(text, [](utf8proc_int32_t) { return true; });
}

bool is_blank(std::string_view text) {
  bool blank = true;
  for_each_code_point(text, [&](utf8proc_int32_t code_point) {
    blank = is_white_space(code_point);
    return blank;
  });
  return blank;
}

}  // namespace vantrel::config
