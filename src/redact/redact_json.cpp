#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "redact/redact_secrets.hpp"

namespace vantrel::redact {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Nesting of JSON texts inside string values that is still looked into; deeper ones are redacted
// as plain text.
constexpr int kMaxEmbeddedDepth = 4;

bool may_hold_json(std::string_view text) {
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return c == '{' || c == '[';
  }
  return false;
}

std::string redact_string_value(const std::string& text, int depth);

// Redacts the string values of `value` in place; true when one of them changed.
bool redact_values(OrderedJson& value, int depth) {
  bool changed = false;
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    std::string redacted = redact_string_value(text, depth);
    if (redacted != text) {
      text = std::move(redacted);
      changed = true;
    }
  } else if (value.is_structured()) {
    for (auto& member : value) changed = redact_values(member, depth) || changed;
  }
  return changed;
}

// The redacted JSON text, or none when the text is not JSON; `changed` tells whether anything was
// redacted.
std::optional<std::string> redact_parsed(std::string_view text, int depth, bool& changed) {
  OrderedJson parsed = OrderedJson::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  changed = redact_values(parsed, depth);
  if (!changed) return std::string(text);
  return parsed.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string redact_string_value(const std::string& text, int depth) {
  if (depth < kMaxEmbeddedDepth && may_hold_json(text)) {
    bool changed = false;
    if (std::optional<std::string> redacted = redact_parsed(text, depth + 1, changed)) return std::move(*redacted);
  }
  return redact_secrets(text);
}

}  // namespace

std::string redact_json_text(std::string_view json_text) {
  bool changed = false;
  if (std::optional<std::string> redacted = redact_parsed(json_text, 0, changed)) return std::move(*redacted);
  return redact_secrets(json_text);
}

}  // namespace vantrel::redact
