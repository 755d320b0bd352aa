#include "session/event_sanitizer.hpp"

#include <initializer_list>
#include <string>

#include "redact/redact_secrets.hpp"
#include "text/char_class.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::session {

namespace {

using Json = nlohmann::json;

// The agent's subagent tool: `Agent`, which older agents (and a model's call) name `Task`.
bool is_subagent_tool_name(std::string_view name) {
  return name == "Agent" || name == "Task";
}

// `tool_name` when it is a string, else the empty string.
std::string tool_name_of(const Json& data) {
  auto found = data.find("tool_name");
  return found != data.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void keep_only(Json& object, std::initializer_list<std::string_view> keys) {
  Json kept = Json::object();
  for (std::string_view key : keys) {
    auto found = object.find(key);
    if (found != object.end()) kept[std::string(key)] = std::move(*found);
  }
  object = std::move(kept);
}

void remove_keys(Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) object.erase(std::string(key));
}

// `tool_input` when it is an object, else null.
Json* tool_input_object(Json& data) {
  auto found = data.find("tool_input");
  return found != data.end() && found->is_object() ? &*found : nullptr;
}

// A file path that counts: a non-empty string, or any value other than a string or null.
bool names_a_file(const Json& object) {
  auto found = object.find("filePath");
  if (found == object.end() || found->is_null()) return false;
  return !found->is_string() || !found->get_ref<const std::string&>().empty();
}

// A file tool's answer without the file's contents. The real agent's Read answers
// {"type":"text","file":{"filePath","content","numLines","startLine","totalLines"}}: its path and
// line figures are kept at the top level, as an Edit or Write answer has them.
std::optional<Json> file_response(Json response) {
  Json file_metadata = Json::object();
  if (!names_a_file(response)) {
    auto file = response.find("file");
    if (file == response.end() || !file->is_object() || !names_a_file(*file)) return std::nullopt;
    for (std::string_view key : {"filePath", "numLines", "startLine", "totalLines"}) {
      auto found = file->find(key);
      if (found != file->end()) file_metadata[std::string(key)] = *found;
    }
  }
  remove_keys(response, {"content", "file", "originalFile"});
  for (auto& [key, value] : file_metadata.items()) {
    if (!response.contains(key)) response[key] = std::move(value);
  }
  auto patch = response.find("structuredPatch");
  if (patch != response.end() && patch->is_array()) {
    for (Json& hunk : *patch) {
      if (hunk.is_object()) hunk.erase("lines");
    }
  }
  return response;
}

// The events of a tool call: before it runs, after it succeeded, after it failed.
bool is_tool_call_event(std::string_view event_name) {
  return event_name == "PreToolUse" || event_name == "PostToolUse" || event_name == "PostToolUseFailure";
}

void minimal(std::string_view event_name, Json& data) {
  if (event_name == "UserPromptSubmit") {
    detect_prompt_skill(data);
    data.erase("prompt");
    return;
  }
  // No content in this mode: the tool input a permission is asked for (a whole file for Write),
  // the model's last answer, the user's compaction instructions.
  if (event_name == "PermissionRequest") return remove_keys(data, {"tool_input"});
  if (event_name == "Stop" || event_name == "SubagentStop") return remove_keys(data, {"last_assistant_message"});
  if (event_name == "PreCompact") return remove_keys(data, {"custom_instructions"});
  if (!is_tool_call_event(event_name)) return;
  Json reduced = Json::object();
  reduced["tool_name"] = tool_name_of(data);
  if (auto id = data.find("tool_use_id"); id != data.end()) reduced["tool_use_id"] = std::move(*id);
  if (event_name == "PreToolUse") {
    mark_skill_tool_use(data);
    for (const char* key : {"is_skill", "skill_name"}) {
      if (auto found = data.find(key); found != data.end()) reduced[key] = std::move(*found);
    }
  }
  data = std::move(reduced);
}

void structured_pre_tool_use(Json& data) {
  const std::string tool = tool_name_of(data);
  Json* input = tool_input_object(data);
  if (is_subagent_tool_name(tool)) {
    if (input) keep_only(*input, {"agent", "subagent_type", "description", "prompt", "model", "run_in_background"});
  } else if (tool == "Read" || tool == "Edit" || tool == "Write") {
    if (input) keep_only(*input, {"file_path"});
  } else if (tool == "Bash") {
    if (input) keep_only(*input, {"command", "description"});
  } else if (tool == "Skill") {
    mark_skill_tool_use(data);
  } else if (tool == "Grep" || tool == "Glob" || tool == "WebFetch" || tool == "WebSearch") {
    // Kept whole; its strings are redacted with the rest.
  } else if (input) {
    remove_keys(*input, {"content", "old_string", "new_string"});
  }
}

void structured_post_tool_use(Json& data) {
  const std::string tool = tool_name_of(data);
  auto found = data.find("tool_response");
  if (found == data.end()) return;
  Json response = std::move(*found);
  data.erase(found);
  if (tool == "Bash" || !response.is_object()) return;
  if (std::optional<Json> kept = file_response(response)) {
    data["tool_response"] = std::move(*kept);
  } else if (is_subagent_tool_name(tool)) {
    keep_only(response,
              {"agentId", "status", "totalDurationMs", "totalTokens", "totalToolUseCount", "usage", "prompt"});
    data["tool_response"] = std::move(response);
  } else if (tool == "Grep" || tool == "Glob" || tool == "LSP" || tool == "Skill" || tool == "WebFetch" ||
             tool == "TodoRead" || tool == "WebSearch") {
    data["tool_response"] = std::move(response);
  }
}

void reduce(std::string_view event_name, Json& data, CaptureMode mode) {
  if (mode == CaptureMode::Minimal) return minimal(event_name, data);
  if (event_name == "UserPromptSubmit") {
    if (auto prompt = data.find("prompt"); prompt != data.end() && prompt->is_string()) {
      *prompt = redact::redact_secrets(prompt->get_ref<const std::string&>());
    }
    detect_prompt_skill(data);
  } else if (event_name == "PreToolUse") {
    if (mode == CaptureMode::Full) {
      mark_skill_tool_use(data);
    } else {
      structured_pre_tool_use(data);
    }
  } else if (event_name == "PostToolUse" && mode == CaptureMode::Structured) {
    structured_post_tool_use(data);
  } else if ((event_name == "PermissionRequest" || event_name == "PostToolUseFailure") &&
             mode == CaptureMode::Structured) {
    // The same tool input as the call's PreToolUse, reduced the same way (a file's content goes).
    structured_pre_tool_use(data);
    // A failed command's error is its output, which this mode does not keep for Bash either.
    if (event_name == "PostToolUseFailure" && tool_name_of(data) == "Bash") data.erase("error");
  }
}

void redact_strings(Json& value) {
  if (value.is_string()) {
    value = redact::redact_secrets(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    for (Json& element : value) redact_strings(element);
  }
}

}  // namespace

nlohmann::json sanitize_event(std::string_view event_name, nlohmann::json data, CaptureMode mode) {
  if (data.is_object()) reduce(event_name, data, mode);
  redact_strings(data);
  return data;
}

void detect_prompt_skill(nlohmann::json& data) {
  if (!data.is_object()) return;
  auto prompt = data.find("prompt");
  if (prompt == data.end() || !prompt->is_string()) return;
  std::string_view text = prompt->get_ref<const std::string&>();
  if (text.size() < 2 || text.front() != '/') return;
  std::string_view rest = text.substr(1);
  std::size_t end = 0;
  while (end < rest.size() && text::leading_white_space(rest.substr(end)) == 0) {
    end += text::decode_utf8_at(rest, end).length;
  }
  std::string_view name = rest.substr(0, end);
  if (name.empty() || name.front() == '-' || name.front() == '_') return;
  for (std::size_t at = 0; at < name.size();) {
    const text::DecodedCharacter c = text::decode_utf8_at(name, at);
    if (!(c.valid && (text::is_alphanumeric(c.code_point) || c.code_point == U'-' || c.code_point == U'_'))) return;
    at += c.length;
  }
  data["skill_invocation"] = true;
  data["skill_name"] = std::string(name);
}

void mark_skill_tool_use(nlohmann::json& data) {
  if (!data.is_object() || tool_name_of(data) != "Skill") return;
  data["is_skill"] = true;
  if (Json* input = tool_input_object(data)) {
    auto skill = input->find("skill");
    if (skill != input->end() && skill->is_string()) data["skill_name"] = *skill;
  }
}

}  // namespace vantrel::session
