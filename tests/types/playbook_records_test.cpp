// Playbooks, their conventions and subscriptions, and resolved convention overrides (all read from
// the answer's bytes), the convention mode and the conventions' JSON for the convention check.

#include <gtest/gtest.h>

#include "record_reading.hpp"
#include "types/api/api_response.hpp"
#include "types/api/playbook.hpp"
#include "types/api/playbook_subscription.hpp"
#include "types/api/resolved_convention_override.hpp"

namespace vantrel::types::api {
namespace {

using testing::expect_outcomes;
using testing::From;

PlaybookConvention read_convention(std::string_view text) {
  return testing::read_ok<PlaybookConvention>(text, From::bytes);
}

TEST(PlaybookConvention, DefaultsAndRefusals) {
  // These four keys are the least a convention can have; the checks below show what the other five
  // fields become when left out.
  const auto convention = read_convention(R"({"id":"c","category":"style","key":"quotes","value":"single"})");
  EXPECT_TRUE(convention.anti_patterns.empty());
  EXPECT_FALSE(convention.rationale || convention.challenge_message || convention.challenge_severity);
  // This is the one default that is not empty: a convention that says nothing about deviations
  // still challenges them. With no severity set either, convention_mode gives Challenge and not
  // Block.
  EXPECT_TRUE(convention.challenge_on_deviation);
  EXPECT_EQ(convention_mode(convention), ConventionMode::Challenge);

  // By position, the defaulted fields at the end may be left off, so four elements are enough.
  // Three are not, because value is required, and the refusal then names the full count of 9
  // fields.
  EXPECT_TRUE(read_convention(R"(["c","style","quotes","single"])").challenge_on_deviation);
  // Being allowed to leave a key out does not mean null is allowed. anti_patterns and
  // challenge_on_deviation have defaults but refuse null, while the optional rationale takes it as
  // unset.
  expect_outcomes<PlaybookConvention>(
      {
          {R"(["c","style","quotes"])", "invalid length 3, expected struct PlaybookConvention with 9 elements"},
          {R"({"id":"c","category":"s","key":"k","value":"v","anti_patterns":null})",
           "invalid type: null, expected a sequence"},
          {R"({"id":"c","category":"s","key":"k","value":"v","challenge_on_deviation":null})",
           "invalid type: null, expected a boolean"},
          {R"({"id":"c","category":"s","key":"k","value":"v","rationale":null})", "ok"},
      },
      From::bytes);
}

// The mode is settled in two steps. A false challenge_on_deviation gives LogOnly whatever the
// severity says; otherwise the severity decides between Block and Challenge.
TEST(PlaybookConvention, ModeFromDeviationAndSeverity) {
  struct Case {
    bool challenge_on_deviation;
    std::optional<std::string> severity;
    ConventionMode mode;
  };
  // Severity is compared without outer whitespace or letter case, and as a whole word: "\terror\n"
  // counts as error and blocks, while "errors" only challenges. Unknown, empty and absent
  // severities fall back to Challenge.
  const Case cases[] = {
      {true, " ERROR ", ConventionMode::Block},       {true, "Error", ConventionMode::Block},
      {true, "\terror\n", ConventionMode::Block},     {true, "critical", ConventionMode::Challenge},
      {true, "", ConventionMode::Challenge},          {true, std::nullopt, ConventionMode::Challenge},
      {true, "errors", ConventionMode::Challenge},    {false, "error", ConventionMode::LogOnly},
      {false, std::nullopt, ConventionMode::LogOnly},
  };
  for (const Case& c : cases) {
    PlaybookConvention convention;
    convention.challenge_on_deviation = c.challenge_on_deviation;
    convention.challenge_severity = c.severity;
    // The cases share one line, so the inputs are printed on failure; "(none)" keeps an absent
    // severity apart from an empty one.
    EXPECT_EQ(convention_mode(convention), c.mode) << c.challenge_on_deviation << " " << c.severity.value_or("(none)");
  }
}

TEST(Playbook, ReadsInsideTheEnvelope) {
  // The envelope's meta and _links may have different shapes without disturbing the reading of
  // data.
  const auto answer = testing::read_ok<ApiResponse<std::vector<Playbook>>>(
      R"({"data":[{"id":"p","name":"rails","owner_type":"org"}],"meta":{"n":1},"_links":[]})", From::bytes);
  ASSERT_EQ(answer.data.size(), 1u);
  // Refers into answer, which has to stay alive while playbook is used.
  const Playbook& playbook = answer.data[0];
  EXPECT_FALSE(playbook.display_name || playbook.description);
  EXPECT_TRUE(playbook.framework_stacks.empty() && playbook.conventions.empty());

  // A fault deep inside the list refuses the whole answer. The convention in the last row has no
  // category, and that error comes out as it is, without saying which playbook it was in.
  expect_outcomes<ApiResponse<std::vector<Playbook>>>(
      {
          {R"({"data":[]})", "ok"},
          {R"({"data":null})", "invalid type: null, expected a sequence"},
          {R"({"data":[{"id":"p","name":"n","owner_type":"o","conventions":[{"id":"c","key":"k","value":"v"}]}]})",
           "missing field `category`"},
      },
      From::bytes);
  // The last row gives six of the seven elements: the nulls fill the two optional slots ahead of
  // owner_type, and the missing seventh falls back to its default.
  expect_outcomes<Playbook>(
      {
          {R"({"id":"p","name":"n"})", "missing field `owner_type`"},
          {R"({"id":"p","name":"n","owner_type":"o","framework_stacks":null})",
           "invalid type: null, expected a sequence"},
          {R"(["p"])", "invalid length 1, expected struct Playbook with 7 elements"},
          {R"(["p","n",null,null,"platform",["rails"]])", "ok"},
      },
      From::bytes);
}

TEST(Playbook, PlatformPlaybooksComeFirstInAnswerOrder) {
  // Sets only what the ordering test needs: the owner to sort by and a one-letter id to recognise
  // the playbook by.
  auto playbook = [](std::string id, std::string owner) {
    Playbook p;
    p.id = std::move(id);
    p.owner_type = std::move(owner);
    return p;
  };
  // Only the exact word "platform" moves a playbook forward, so "Platform" and "platform " stay
  // with the others. Both groups keep their order from the answer: b and e come first, then a, c
  // and d, which gives "beacd".
  const std::vector<Playbook> ordered =
      platform_playbooks_first({playbook("a", "organization"), playbook("b", "platform"), playbook("c", "Platform"),
                                playbook("d", "platform "), playbook("e", "platform")});
  std::string ids;
  for (const Playbook& p : ordered) ids += p.id;
  EXPECT_EQ(ids, "beacd");
}

TEST(Playbook, ConventionsJsonForTheConventionCheck) {
  PlaybookConvention convention = read_convention(
      R"({"id":"c1","category":"style","key":"quotes","value":"single","anti_patterns":["\"double\""],
          "challenge_on_deviation":false})");
  const PlaybookConvention list[] = {convention};
  // The whole text is pinned, layout included: two spaces per level, keys in the record's field
  // order and not sorted, and unset optionals written as null instead of being dropped. The quotes
  // inside the anti-pattern must come out escaped again.
  EXPECT_EQ(serialize_playbook_convention(list),
            "[\n"
            "  {\n"
            "    \"id\": \"c1\",\n"
            "    \"category\": \"style\",\n"
            "    \"key\": \"quotes\",\n"
            "    \"value\": \"single\",\n"
            "    \"anti_patterns\": [\n"
            "      \"\\\"double\\\"\"\n"
            "    ],\n"
            "    \"rationale\": null,\n"
            "    \"challenge_message\": null,\n"
            "    \"challenge_on_deviation\": false,\n"
            "    \"challenge_severity\": null\n"
            "  }\n"
            "]");
  // An empty list stays on one line, with no break between the brackets.
  EXPECT_EQ(serialize_playbook_convention({}), "[]");
}

TEST(PlaybookSubscription, ReadsAndRefuses) {
  // This is a member to be placed inside an object, not a complete JSON text. Later lines append
  // it through data(), which relies on the view covering a whole literal with its terminating
  // null; a view of part of a text would bring the rest along.
  const std::string_view playbook = R"("playbook":{"id":"p","name":"rails"})";
  // Wraps the given members in an object that already has its id, so a row spells out only the
  // fields it is about. The members must be separated by their own commas.
  auto with = [&](std::string_view fields) { return "{\"id\":\"s\"," + std::string(fields) + "}"; };

  const auto bare =
      testing::read_ok<PlaybookSubscription>(with(std::string("\"active\":true,") + playbook.data()), From::bytes);
  EXPECT_TRUE(bare.active);
  EXPECT_FALSE(bare.conventions);
  // Without a display_name the title falls back to name; the summary test below has both, and
  // there display_name wins.
  EXPECT_EQ(playbook_title(bare.playbook), "rails");
  EXPECT_EQ(bare.playbook.convention_count, 0u);
  const auto listed = testing::read_ok<PlaybookSubscription>(
      with(std::string(R"("active":false,"subscribed":null,"conventions":[],)") + playbook.data()), From::bytes);
  // An empty conventions list is still a list: the optional is set and holds nothing, unlike the
  // bare subscription above, where the key is absent and the optional unset.
  ASSERT_TRUE(listed.conventions);
  EXPECT_TRUE(listed.conventions->empty());
  EXPECT_FALSE(listed.subscribed);

  // active and playbook are both required, and active refuses null as well. conventions is
  // optional here and accepts null, unlike the lists inside Playbook.
  expect_outcomes<PlaybookSubscription>(
      {
          {with(playbook), "missing field `active`"},
          {with(std::string(R"("active":null,)") + playbook.data()), "invalid type: null, expected a boolean"},
          {with(R"("active":true)"), "missing field `playbook`"},
          {with(std::string(R"("active":true,"conventions":null,)") + playbook.data()), "ok"},
      },
      From::bytes);
}

TEST(PlaybookSubscription, SummariesAndAnswers) {
  const auto summary = testing::read_ok<PlaybookSummary>(
      R"({"id":"p","name":"rails","display_name":"Rails","framework_stacks":["ruby"],"convention_count":4})");
  EXPECT_EQ(playbook_title(summary), "Rails");
  // A missing convention_count reads as 0, as the bare subscription showed, but an explicit null
  // is refused.
  expect_outcomes<PlaybookSummary>({
      {R"({"id":"p","name":"n","convention_count":null})", "invalid type: null, expected u32"},
  });
  expect_outcomes<PlaybookConventionSummary>({
      {R"({"category":"c","key":"k","value":"v"})", "ok"},
      {R"({"category":"c","key":"k"})", "missing field `value`"},
  });
  // meta may be absent or null, but once it is an object it must carry both total and active. The
  // counts are not compared with the list: a total of 1 beside empty data still reads.
  expect_outcomes<PlaybookSubscriptionsResponse>(
      {
          {R"({"data":[]})", "ok"},
          {R"({"data":[],"meta":null,"_links":{"self":"x"}})", "ok"},
          {R"({"data":[],"meta":{"total":1,"active":0}})", "ok"},
          {R"({"data":[],"meta":{"total":1}})", "missing field `active`"},
          {R"({"meta":{"total":1,"active":1}})", "missing field `data`"},
      },
      From::bytes);
  expect_outcomes<PlaybookSubscriptionResponse>({{"[]",
                                                  "invalid length 0, expected struct "
                                                  "PlaybookSubscriptionResponse with 1 element"}},
                                                From::bytes);
}

TEST(ResolvedConventionOverride, ReadsInsideTheEnvelope) {
  // One list may mix both forms: the first override is read by key, the second by position, where
  // the third slot is convention_value.
  const auto answer = testing::read_ok<ApiResponse<std::vector<ResolvedConventionOverride>>>(
      R"({"data":[{"convention_id":"c","proposed_value":"Tabs"},["d",null,"v"]]})", From::bytes);
  // Stops the test on a wrong size, since the lines below index both elements.
  ASSERT_EQ(answer.data.size(), 2u);
  EXPECT_EQ(answer.data[0].proposed_value, "Tabs");
  EXPECT_FALSE(answer.data[0].convention_value);
  EXPECT_EQ(answer.data[1].convention_value, "v");
  expect_outcomes<ResolvedConventionOverride>(
      {{"[]", "invalid length 0, expected struct ResolvedConventionOverride with 3 elements"}}, From::bytes);
}

}  // namespace
}  // namespace vantrel::types::api
