// Team resources (plain and effective), briefs and artifact context answers.

#include <gtest/gtest.h>

#include "record_reading.hpp"
#include "types/api/api_response.hpp"
#include "types/api/artifact_context.hpp"
#include "types/api/brief.hpp"
#include "types/resources/effective_resource.hpp"
#include "types/resources/resource.hpp"

namespace vantrel::types {
namespace {

using api::ApiResponse;
using api::testing::expect_outcomes;
using api::testing::read_ok;
using resources::EffectiveResource;
using resources::Resource;

// The eight keys a Resource cannot do without, with no braces around them so that tests can append
// more pairs. Changing the length of this text shifts the column number expected in the list test.
constexpr std::string_view resource_keys =
    R"("id":"r","name":"reviewer","slug":"reviewer","resource_type":"agent","owner_type":"platform",)"
    R"("ownership_mode":"inherit","status":"published","category":"quality")";

// Text in `more` is pasted straight after the last pair, so it must start with a comma. Left
// empty, it gives a resource with the required keys only.
std::string resource_with(std::string_view more = {}) {
  return "{" + std::string(resource_keys) + std::string(more) + "}";
}

// The argument lands between the brackets unchanged, so it may also be several objects joined by
// commas.
std::string list_of(const std::string& element) {
  return R"({"data":[)" + element + "]}";
}

TEST(Resource, RequiredKeysOnlyGiveDefaults) {
  const Resource resource = read_ok<Resource>(resource_with());
  EXPECT_EQ(resource.resource_type, resources::ResourceType::Agent);
  EXPECT_EQ(resource.status, resources::ResourceStatus::Published);
  EXPECT_FALSE(resource.content || resource.version_hash || resource.version_number);
  EXPECT_TRUE(resource.tags.empty());
  // An absent frontmatter is a JSON null, not an unset optional, so it is tested with is_null().
  EXPECT_TRUE(resource.frontmatter.is_null());
  EXPECT_FALSE(resource.created_at || resource.updated_at);

  // Frontmatter is kept as whatever JSON came in, nested objects and plain strings alike.
  const auto kept = read_ok<Resource>(resource_with(R"(,"frontmatter":{"tools":["a",{"b":[1]}]},"tags":["x"])"));
  EXPECT_EQ(kept.frontmatter, nlohmann::json::parse(R"({"tools":["a",{"b":[1]}]})"));
  EXPECT_EQ(read_ok<Resource>(resource_with(R"(,"frontmatter":"name: x")")).frontmatter, "name: x");
}

TEST(Resource, OneBadResourceFailsTheList) {
  using List = ApiResponse<std::vector<Resource>>;
  // A bad element fails the whole list, even after a good one. Column 360 is the closing quote of
  // "yesterday": 9 characters open the list, the first object takes 163, the comma 1, the second
  // object's brace and required keys 162, and the date pair with its comma 25.
  expect_outcomes<List>({
      {list_of(resource_with(R"(,"updated_at":"2025-03-01T09:30:00Z")")), "ok"},
      {list_of(resource_with() + "," + resource_with(R"(,"updated_at":"yesterday")")),
       "input contains invalid characters at line 1 column 360"},
      {list_of(R"({"id":"r","name":"n","slug":"s","resource_type":"agents"})"), "unknown variant `agents`"},
      {list_of(resource_with(R"(,"tags":null)")), "invalid type: null, expected a sequence"},
      {R"({"data":[]})", "ok"},
  });
  // A record may also come as an array in field order. Eight elements are enough, since the other
  // ten fields have defaults, but the message still names the full 18.
  expect_outcomes<Resource>({
      {R"(["r","n","s","skill","project","forked","draft"])",
       "invalid length 7, expected struct Resource with 18 elements"},
      {R"(["r","n","s","skill","project","forked","draft","c"])", "ok"},
  });
}

// The ten required keys, again without braces. The type is given as an object with a null value,
// another accepted spelling of "agent", and the empty effective_content counts as present.
constexpr std::string_view effective_keys =
    R"("id":"r","name":"n","slug":"s","resource_type":{"agent":null},"owner_type":"organization",)"
    R"("ownership_mode":"forked","status":"draft","category":"c","effective_content":"","effective_version_hash":"h")";

TEST(EffectiveResource, ReadsAndRefuses) {
  const auto resource = read_ok<EffectiveResource>("{" + std::string(effective_keys) + "}");
  EXPECT_EQ(resource.resource_type, resources::ResourceType::Agent);
  EXPECT_TRUE(resource.inheritance_chain.empty() && resource.tags.empty());
  EXPECT_FALSE(resource.description || resource.display_name || resource.created_at);
  EXPECT_TRUE(resource.frontmatter.is_null());

  const auto dated = read_ok<EffectiveResource>("{" + std::string(effective_keys) +
                                                R"(,"created_at":"2025-03-01T10:30:00+01:00","frontmatter":null,
          "inheritance_chain":[{"owner_type":"platform","resource_id":"base","version_hash":null}]})");
  // The offset is applied on reading: 10:30 at +01:00 is 09:30 in UTC.
  EXPECT_EQ(json::format_rfc3339(*dated.created_at), "2025-03-01T09:30:00Z");
  ASSERT_EQ(dated.inheritance_chain.size(), 1u);
  // One hash is null in the input and the other is absent, and both read as unset.
  EXPECT_FALSE(dated.inheritance_chain[0].version_hash || dated.inheritance_chain[0].pinned_version_hash);

  // The variant error wins although later required keys are also missing, because a bad value
  // stops the reading at once. Variant names are case-sensitive. The array forms show that ten
  // elements are needed and nine are too few.
  expect_outcomes<EffectiveResource>({
      {R"({"id":"r","slug":"s"})", "missing field `name`"},
      {R"({"id":"r","name":"n","slug":"s","resource_type":"Agent"})",
       "unknown variant `Agent`, expected one of `agent`, `skill`"},
      {"{" + std::string(effective_keys) + R"(,"inheritance_chain":[{"owner_type":"project"}]})",
       "missing field `resource_id`"},
      {R"(["r","n","s","agent","platform","inherit","draft","c","content","h"])", "ok"},
      {R"(["r","n","s","agent","platform","inherit","draft","c","content"])",
       "invalid length 9, expected struct EffectiveResource with 17 elements"},
  });
  // The 15 is the length of the removed pair with its comma. If the pair were not found, replace
  // would throw, so this text must match effective_keys exactly.
  std::string missing_category = "{" + std::string(effective_keys) + "}";
  missing_category.replace(missing_category.find(R"("category":"c",)"), 15, "");
  // The 26 characters end with the "a" of "at line", which shows that the position follows
  // directly after the field name.
  EXPECT_EQ(api::testing::error_of<EffectiveResource>(missing_category).substr(0, 26), "missing field `category` a");
  expect_outcomes<ApiResponse<std::vector<EffectiveResource>>>({
      {"{}", "missing field `data`"},
      {R"({"data":null})", "invalid type: null, expected a sequence"},
      {R"({"data":[],"meta":[1,{"x":null}],"extra":true})", "ok"},
  });
}

TEST(Brief, VersionIsOptionalAndCarriesThePrompt) {
  const auto bare = read_ok<ApiResponse<api::Brief>>(
      R"({"data":{"id":"b","slug":"summary","name":"S","brief_type":"subagent_summary"}})");
  EXPECT_FALSE(bare.data.version);
  EXPECT_FALSE(api::brief_prompt(bare.data));

  // 4294967295 is the largest 32-bit unsigned value. created_at stays plain text here, so "soon"
  // is accepted, unlike the dates of a Resource.
  const auto versioned = read_ok<api::Brief>(
      R"({"id":"b","slug":"s","name":"S","brief_type":"error_detection",
          "version":{"version_number":4294967295,"content":"Find errors","content_hash":"h","created_at":"soon"}})");
  EXPECT_EQ(versioned.brief_type, resources::BriefType::ErrorDetection);
  EXPECT_EQ(versioned.version->created_at, "soon");
  EXPECT_EQ(api::brief_prompt(versioned), "Find errors");
  // An empty content gives no prompt, just as a missing version does, so callers have one case to
  // handle.
  api::Brief empty_text = versioned;
  empty_text.version->content.clear();
  EXPECT_FALSE(api::brief_prompt(empty_text));

  // The array has three elements but the message says 4, so that number is not always the count of
  // elements given.
  expect_outcomes<api::BriefVersionInfo>({
      {R"({"version_number":3,"content":"c","created_at":"t"})", "missing field `content_hash`"},
      {R"([3,"c","h"])", "invalid length 4, expected struct BriefVersionInfo with 5 elements"},
  });
  expect_outcomes<api::Brief>({{R"(["b","s","n"])", "invalid length 3, expected struct Brief with 5 elements"}});
}

TEST(ArtifactContext, ReadsResultsAndMeta) {
  // The integer score 1 reads as 1.0 and a null score as unset. The second source uses the array
  // form.
  const auto answer = read_ok<api::ArtifactContextResponse>(
      R"({"results":[{"content":"text","source":{"artifact_id":"a","artifact_name":"Spec"},"score":1},
                     {"content":"more","source":["b","Notes","meeting_notes"],"score":null}],
          "meta":{}})");
  ASSERT_EQ(answer.results.size(), 2u);
  EXPECT_EQ(answer.results[0].score, 1.0);
  EXPECT_FALSE(answer.results[1].score);
  EXPECT_EQ(answer.results[1].source.artifact_type, "meeting_notes");
  ASSERT_TRUE(answer.meta);
  EXPECT_FALSE(answer.meta->project_id || answer.meta->result_count);

  // An empty array is a valid meta because its fields are optional. A score in quotes is refused,
  // while a session's cost may be a string.
  expect_outcomes<api::ArtifactContextResponse>({
      {R"({"results":[]})", "ok"},
      {R"({"results":[],"meta":null})", "ok"},
      {R"({"results":[],"meta":[]})", "ok"},
      {R"({"meta":{}})", "missing field `results`"},
      {R"({"results":[{"content":"c","source":["a","n"],"score":"0.9"}]})",
       "invalid type: string \"0.9\", expected f64"},
      {R"({"results":[{"content":"c"}]})", "missing field `source`"},
      {R"({"results":[{"score":1}]})", "missing field `content`"},
      {R"({"results":[{"content":"c","source":{"artifact_id":"a"}}]})", "missing field `artifact_name`"},
  });
}

TEST(ArtifactContext, HeadingNamesTheSource) {
  struct Case {
    std::optional<std::string> origin;
    std::optional<std::string> type;
    std::string heading;
  };
  // Spaces around "slack" do not matter but a capital letter does: "Slack" adds nothing. An empty
  // type also leaves the bare name.
  const Case cases[] = {
      {std::nullopt, "meeting_notes", "N \u2014 from a meeting notes"},
      {" slack ", std::nullopt, "N \u2014 from Slack"},
      {"Slack", std::nullopt, "N"},
      {"web", "prd", "N \u2014 from a PRD"},
      {std::nullopt, "", "N"},
  };
  for (const Case& c : cases) {
    // The source takes the type before the origin, the reverse of Case. Both are optional strings,
    // so a swap would compile.
    const api::ArtifactContextSource source{"id", "N", c.type, c.origin};
    EXPECT_EQ(api::artifact_heading(source), c.heading);
  }
}

}  // namespace
}  // namespace vantrel::types
