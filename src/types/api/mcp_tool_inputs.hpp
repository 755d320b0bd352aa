#pragma once
// The input records of the tool server's five tools, read from the `arguments` of a tools/call
// request, and the JSON Schema each tool announces in its tools/list entry. The readers apply no
// defaults or limits (the tools do): an absent or null optional key stays unset.
//
//   auto input = read_tool_input<SearchProjectContextInput>(arguments);   // none: {}
//   if (!input) fail(-32602, "failed to deserialize parameters: " + input.error().to_string());

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace vantrel::types::api {

struct SearchProjectContextInput {
  std::string query;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> artifact_type;
  std::optional<std::vector<std::string>> tags;
};

constexpr auto describe(json::Tag<SearchProjectContextInput>) {
  using R = SearchProjectContextInput;
  return json::record("SearchProjectContextInput", json::required("query", &R::query),
                      json::optional("limit", &R::limit), json::optional("artifact_type", &R::artifact_type),
                      json::optional("tags", &R::tags));
}

struct FindPriorWorkInput {
  std::string query;
  std::optional<std::uint32_t> limit;
};

constexpr auto describe(json::Tag<FindPriorWorkInput>) {
  using R = FindPriorWorkInput;
  return json::record("FindPriorWorkInput", json::required("query", &R::query), json::optional("limit", &R::limit));
}

struct GetActiveWorkInput {
  std::optional<std::uint32_t> since_minutes;
  std::optional<bool> include_self;
  std::optional<std::uint32_t> limit_per_user;
};

constexpr auto describe(json::Tag<GetActiveWorkInput>) {
  using R = GetActiveWorkInput;
  return json::record("GetActiveWorkInput", json::optional("since_minutes", &R::since_minutes),
                      json::optional("include_self", &R::include_self),
                      json::optional("limit_per_user", &R::limit_per_user));
}

struct GetConventionsInput {
  std::optional<std::string> format;
  std::optional<std::vector<std::string>> stacks;
};

constexpr auto describe(json::Tag<GetConventionsInput>) {
  using R = GetConventionsInput;
  return json::record("GetConventionsInput", json::optional("format", &R::format),
                      json::optional("stacks", &R::stacks));
}

struct GetBlueprintStateInput {
  std::optional<std::string> epic_filter;
};

constexpr auto describe(json::Tag<GetBlueprintStateInput>) {
  return json::record("GetBlueprintStateInput", json::optional("epic_filter", &GetBlueprintStateInput::epic_filter));
}

// Reads a tool's input from the call's `arguments`; absent arguments count as an empty object.
template <class Input>
json::ReadResult<Input> read_tool_input(const std::optional<nlohmann::json>& arguments) {
  return json::read_value<Input>(arguments.value_or(nlohmann::json::object()));
}

// The JSON Schema of each input, for the tools/list entries.
nlohmann::json search_project_context_schema();
nlohmann::json find_prior_work_schema();
nlohmann::json get_active_work_schema();
nlohmann::json get_conventions_schema();
nlohmann::json get_blueprint_state_schema();

}  // namespace vantrel::types::api
