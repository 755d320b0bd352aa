// The tool server's input records and their schemas.

#include "types/api/mcp_tool_inputs.hpp"

#include <gtest/gtest.h>

namespace vantrel::types::api {
namespace {

// Folds both outcomes into one string, "ok" or the error text, so a test can compare either with a
// plain EXPECT_EQ. The optional separates a call with no arguments at all (nullopt) from one that
// sends an empty object.
template <class T>
std::string arguments_error_of(std::optional<nlohmann::json> arguments) {
  auto result = read_tool_input<T>(arguments);
  return result ? "ok" : result.error().to_string();
}

nlohmann::json parsed_input(std::string_view text) {
  return nlohmann::json::parse(text);
}

TEST(ToolInputs, RefusalTable) {
  // No arguments and an empty object end in the same refusal, naming the required key. An array is
  // read by position instead, so the empty one is refused for its length and not for a missing
  // field.
  EXPECT_EQ(arguments_error_of<SearchProjectContextInput>(std::nullopt), "missing field `query`");
  EXPECT_EQ(arguments_error_of<SearchProjectContextInput>(parsed_input("{}")), "missing field `query`");
  EXPECT_EQ(arguments_error_of<FindPriorWorkInput>(parsed_input("[]")),
            "invalid length 0, expected struct FindPriorWorkInput with 2 elements");
}

TEST(ToolInputs, AbsentAndNullStayUnset) {
  auto active = read_tool_input<GetActiveWorkInput>(parsed_input("{}"));
  ASSERT_TRUE(active);
  // The || asks each optional whether it holds a value, so an include_self that was present but
  // false would fail here too.
  EXPECT_FALSE(active->since_minutes || active->include_self || active->limit_per_user);

  // A null limit reads like an absent one, and `page`, which this input does not have, is skipped
  // without an error.
  auto search = read_tool_input<SearchProjectContextInput>(parsed_input(R"({"query":"q","limit":null,"page":3})"));
  ASSERT_TRUE(search);
  EXPECT_EQ(search->query, "q");
  EXPECT_FALSE(search->limit);

  auto conventions =
      read_tool_input<GetConventionsInput>(parsed_input(R"({"stacks":["rails-api"],"format":"verbose"})"));
  ASSERT_TRUE(conventions);
  EXPECT_EQ(conventions->format, "verbose");
  EXPECT_EQ(conventions->stacks, std::vector<std::string>{"rails-api"});

  // Elements fill the fields in order, query first and limit second.
  auto prior = read_tool_input<FindPriorWorkInput>(parsed_input(R"(["webhook signature verification",3])"));
  ASSERT_TRUE(prior);
  EXPECT_EQ(prior->query, "webhook signature verification");
  EXPECT_EQ(prior->limit, 3u);

  // An empty array passes here because epic_filter may be left out, whereas FindPriorWorkInput
  // refuses the same text for want of its query.
  auto blueprint = read_tool_input<GetBlueprintStateInput>(parsed_input("[]"));
  ASSERT_TRUE(blueprint);
  EXPECT_FALSE(blueprint->epic_filter);
}

TEST(ToolInputs, SchemasListEveryKeyWithItsDescription) {
  nlohmann::json search = search_project_context_schema();
  EXPECT_EQ(search["type"], "object");
  EXPECT_EQ(search["required"], nlohmann::json::array({"query"}));
  EXPECT_EQ(search["properties"]["query"]["type"], "string");
  // An optional field's type is a pair with "null", which matches the reader taking null as unset;
  // the required query above has the plain type.
  EXPECT_EQ(search["properties"]["limit"]["type"], nlohmann::json::array({"integer", "null"}));
  EXPECT_TRUE(search["properties"]["limit"]["default"].is_null());
  EXPECT_EQ(search["properties"]["tags"]["items"]["type"], "string");
  EXPECT_EQ(search["properties"]["artifact_type"]["description"],
            "Filter by artifact type (document|transcript|email|slack|...)");
  // Keys in byte order at every depth.
  EXPECT_TRUE(search.dump().find(R"("properties":{"artifact_type":)") != std::string::npos);

  EXPECT_EQ(find_prior_work_schema()["properties"]["query"]["description"],
            "Describe the task, e.g. \"webhook signature verification\"");
  EXPECT_EQ(get_conventions_schema()["properties"]["format"]["description"],
            "Output format: \"concise\" (default) or \"verbose\"");
  EXPECT_EQ(get_conventions_schema()["properties"]["stacks"]["description"],
            "Override auto-detected framework stacks (slugs like \"rails-api\")");
  EXPECT_EQ(get_active_work_schema()["properties"]["include_self"]["type"], nlohmann::json::array({"boolean", "null"}));
  // None of these inputs has a required field, and their schemas then leave the "required" key out
  // altogether instead of listing an empty array.
  for (const nlohmann::json& schema :
       {get_active_work_schema(), get_conventions_schema(), get_blueprint_state_schema()}) {
    EXPECT_FALSE(schema.contains("required"));
  }
  EXPECT_EQ(get_blueprint_state_schema()["properties"]["epic_filter"]["description"],
            "Only show epics whose name contains this substring (case-insensitive)");
}

}  // namespace
}  // namespace vantrel::types::api
