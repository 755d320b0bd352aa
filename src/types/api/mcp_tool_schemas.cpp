// The tool inputs' schemas: draft 2020-12, one property per key with its JSON type, description
// and, for an optional key, a type that admits null and the default null.

#include <string_view>

#include "types/api/mcp_tool_inputs.hpp"

namespace vantrel::types::api {

namespace {

using Json = nlohmann::json;

// The JSON shapes the tool inputs use. A new kind needs its own case in `property`; without one
// its schema would carry no `type`.
enum class Kind { string, u32, boolean, string_list };
enum class Presence { required, optional };

// Builds the schema of one key. The kind sets the type and its extra members, while the presence
// decides whether null is admitted and a default written.
Json property(Kind kind, Presence presence, std::string_view description) {
  bool optional = presence == Presence::optional;
  // An optional u32 gets the type ["integer", "null"], a required string just "string".
  auto type = [&](std::string_view name) { return optional ? Json::array({name, "null"}) : Json(name); };
  Json schema = Json::object();
  switch (kind) {
    case Kind::string:
      schema["type"] = type("string");
      break;
    case Kind::boolean:
      schema["type"] = type("boolean");
      break;
    case Kind::u32:
      schema["type"] = type("integer");
      schema["format"] = "uint32";
      // Only the lower bound is announced. Upper limits such as "max 50" stand in the description
      // text alone, so they must be kept in step with the tools by hand.
      schema["minimum"] = 0;
      break;
    case Kind::string_list:
      schema["type"] = type("array");
      schema["items"] = {{"type", "string"}};
      break;
  }
  schema["description"] = description;
  if (optional) schema["default"] = nullptr;
  return schema;
}

// `properties` arrives as a braced list of name and schema pairs, which nlohmann::json turns into
// an object. That object sorts its keys, so the order written in the callers does not reach the
// output.
Json object_schema(std::string_view title, Json properties, std::vector<std::string> required = {}) {
  Json schema = {{"$schema", "https://json-schema.org/draft/2020-12/schema"},
                 {"title", title},
                 {"type", "object"},
                 {"properties", std::move(properties)}};
  // With no required keys the member is left out rather than written as an empty array.
  if (!required.empty()) schema["required"] = required;
  return schema;
}

}  // namespace

// The names here are written apart from the `describe` of the input record, so a key that is
// added, renamed or made optional has to change in both places.
Json search_project_context_schema() {
  return object_schema(
      "SearchProjectContextInput",
      {{"query", property(Kind::string, Presence::required, "Natural-language query describing what you need to know")},
       {"limit", property(Kind::u32, Presence::optional, "Max results (default 10, max 50)")},
       {"artifact_type",
        property(Kind::string, Presence::optional, "Filter by artifact type (document|transcript|email|slack|...)")},
       {"tags", property(Kind::string_list, Presence::optional, "Filter by artifact tags")}},
      {"query"});
}

Json find_prior_work_schema() {
  return object_schema("FindPriorWorkInput",
                       {{"query", property(Kind::string, Presence::required,
                                           R"(Describe the task, e.g. "webhook signature verification")")},
                        {"limit", property(Kind::u32, Presence::optional, "Max results (default 5, max 20)")}},
                       {"query"});
}

// No key is required, which fits `read_tool_input` taking absent arguments as an empty object.
Json get_active_work_schema() {
  return object_schema(
      "GetActiveWorkInput",
      {{"since_minutes", property(Kind::u32, Presence::optional, "Activity window in minutes (default 30, max 1440)")},
       {"include_self",
        property(Kind::boolean, Presence::optional, "Include the calling user's own work (default false)")},
       {"limit_per_user",
        property(Kind::u32, Presence::optional, "Max conversations/tasks listed per teammate (default 3, max 25)")}});
}

// `format` is announced as a plain string without an enum, so the schema itself admits other words
// than the two described.
Json get_conventions_schema() {
  return object_schema(
      "GetConventionsInput",
      {{"format", property(Kind::string, Presence::optional, R"(Output format: "concise" (default) or "verbose")")},
       {"stacks", property(Kind::string_list, Presence::optional,
                           R"(Override auto-detected framework stacks (slugs like "rails-api"))")}});
}

Json get_blueprint_state_schema() {
  return object_schema(
      "GetBlueprintStateInput",
      {{"epic_filter", property(Kind::string, Presence::optional,
                                "Only show epics whose name contains this substring (case-insensitive)")}});
}

}  // namespace vantrel::types::api
