#include "types/api/hook_input.hpp"

#include <optional>

namespace vantrel::types::api {

namespace {

// The common keys as they come; the effort level is settled afterwards. `effort` is not part of
// the record: the agent sends {"level": "medium"} today, but any other shape ("high",
// {"level": 3}) is a key outside the record and must not make the input unreadable, so it is
// held as any value and looked into only when it has the agent's shape.
struct HookEventCommonKeys {
  std::string agent_session_id;
  std::string transcript_path;
  std::optional<std::string> cwd;
  std::optional<std::string> permission_mode;
  std::optional<std::string> effort_level;
  nlohmann::json effort;
};

constexpr auto describe(json::Tag<HookEventCommonKeys>) {
  using R = HookEventCommonKeys;
  return json::record("HookEventCommon", json::required("session_id", &R::agent_session_id),
                      json::required("transcript_path", &R::transcript_path), json::optional("cwd", &R::cwd),
                      json::optional("permission_mode", &R::permission_mode),
                      json::optional("effort_level", &R::effort_level), json::defaulted("effort", &R::effort));
}

// The agent's {"level": "<text>"}; none for every other shape.
std::optional<std::string> agent_effort_level(const nlohmann::json& effort) {
  if (!effort.is_object()) return std::nullopt;
  auto level = effort.find("level");
  if (level == effort.end() || !level->is_string()) return std::nullopt;
  return level->get<std::string>();
}

HookEventCommon settle_effort_level(HookEventCommonKeys keys) {
  std::optional<std::string> level = std::move(keys.effort_level);
  if (!level) level = agent_effort_level(keys.effort);
  return HookEventCommon{std::move(keys.agent_session_id), std::move(keys.transcript_path), std::move(keys.cwd),
                         std::move(keys.permission_mode), std::move(level)};
}

// Refuses every value but an object with the reader's own invalid-type text, naming the
// UserPromptSubmit input (whose array form is not accepted).
struct PromptInputShape {
  std::optional<std::string> prompt;
};

constexpr auto describe(json::Tag<PromptInputShape>) {
  return json::record("UserPromptSubmitEvent", json::optional("prompt", &PromptInputShape::prompt));
}

std::optional<json::ReadError> refuse_unless_object(const nlohmann::json& data) {
  if (data.is_object()) return std::nullopt;
  if (data.is_array()) {
    return json::ReadError("invalid type: sequence, expected struct UserPromptSubmitEvent", json::ErrorCategory::data);
  }
  return json::read_value<PromptInputShape>(data).error();
}

}  // namespace

json::ReadResult<HookEventCommon> read_hook_event_common(const nlohmann::json& data) {
  auto keys = json::read_value<HookEventCommonKeys>(data);
  if (!keys) return keys.error();
  return settle_effort_level(std::move(keys).value());
}

json::ReadResult<UserPromptSubmitEvent> read_user_prompt_submit_event(const nlohmann::json& data) {
  if (auto refusal = refuse_unless_object(data)) return *refusal;
  std::optional<std::string> prompt;
  nlohmann::json others = nlohmann::json::object();
  for (const auto& [key, value] : data.items()) {
    if (key != "prompt") {
      others[key] = value;
      continue;
    }
    auto text = json::read_value<std::string>(value);
    if (!text) return text.error();
    prompt = std::move(text).value();
  }
  auto common = read_hook_event_common(others);
  if (!common) return common.error();
  if (!prompt) return json::ReadError("missing field `prompt`", json::ErrorCategory::data);
  return UserPromptSubmitEvent{std::move(*prompt), std::move(common).value()};
}

}  // namespace vantrel::types::api
