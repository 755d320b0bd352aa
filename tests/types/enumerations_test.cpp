// The resource enumerations and the artifact source labels.

#include "types/resources/enumerations.hpp"

#include <gtest/gtest.h>

#include "types/resources/source_label.hpp"

namespace vantrel::types::resources {
namespace {

// Goes from JSON text to enumerator and back to its word, so a passing case checks both directions
// of the word table. A failure returns the error text in place of the word.
template <class E>
std::string read_word(std::string_view text) {
  auto value = json::read_text<E>(text);
  return value ? std::string(json::word_of(*value)) : value.error().to_string();
}

TEST(Enumerations, ReadTheirWordsExactly) {
  EXPECT_EQ(read_word<ResourceType>("\"agent\""), "agent");
  // Matching is case-sensitive. The column is that of the closing quote: `"Agent"` with its quotes
  // is seven characters long.
  EXPECT_EQ(read_word<ResourceType>("\"Agent\""),
            "unknown variant `Agent`, expected one of `agent`, `skill`, `command`, `tool`, `workflow`, `rule`, "
            "`playbook` at line 1 column 7");
  // The first 25 characters reach just past the comma after the refused word, so the list of
  // accepted words isn't repeated here.
  EXPECT_EQ(read_word<ResourceType>("\"agents\"").substr(0, 25), "unknown variant `agents`,");
  EXPECT_EQ(read_word<OwnershipMode>("\"forked\""), "forked");
  // An empty string is handled as an unknown word, not as a missing value.
  EXPECT_EQ(read_word<OwnershipMode>("\"\""),
            "unknown variant ``, expected one of `inherit`, `forked`, `standalone` at line 1 column 2");
  EXPECT_EQ(read_word<OwnerType>("\"organization\""), "organization");
  EXPECT_EQ(read_word<ResourceStatus>("\"deprecated\""), "deprecated");
  EXPECT_EQ(read_word<BriefType>("\"x\""),
            "unknown variant `x`, expected one of `subagent_summary`, `quality_assessment`, `session_analysis`, "
            "`error_detection`, `improvement_suggestion` at line 1 column 3");
}

TEST(Enumerations, ShowWordsAndDebugNames) {
  EXPECT_EQ(to_string(ResourceType::Workflow), "workflow");
  EXPECT_EQ(debug_name(ResourceType::Workflow), "Workflow");
  EXPECT_EQ(to_string(BriefType::ErrorDetection), "error_detection");
  const ResourceType types[] = {ResourceType::Agent, ResourceType::Skill};
  // The list uses the debug names, not the lower-case words that `to_string` gives.
  EXPECT_EQ(debug_list(types), "[Agent, Skill]");
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(json::enumerator_of<BriefType>("improvement_suggestion"), BriefType::ImprovementSuggestion);
}

// The cases fix the precedence. An origin of `slack`, `email` or `session` decides the label, so
// `email` wins over `prd`. Any other origin, such as `web`, leaves the choice to the type.
// Surrounding blanks are trimmed first, which makes a type of only spaces count as none. Case
// matters: `Slack` is not recognised as an origin, and the label then comes from `prd`.
TEST(SourceLabel, NamesWhereAnArtifactCameFrom) {
  struct Case {
    std::optional<std::string_view> origin;
    std::optional<std::string_view> type;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {" slack\t", std::nullopt, "Slack"},
      {"email", "prd", "email"},
      {"session", std::nullopt, "a past session"},
      {"Slack", "prd", "a PRD"},
      {"web", "design_doc", "a design doc"},
      {"web", std::nullopt, std::nullopt},
      {std::nullopt, "   ", std::nullopt},
      {std::nullopt, "email_outbound", "email"},
      {std::nullopt, "slack_inbound", "Slack"},
      {std::nullopt, " session ", "a past session"},
      {std::nullopt, "meeting_notes", "a meeting notes"},
  };
  for (const Case& c : cases) {
    // The optionals are replaced by `(none)` only in the failure message; the comparison itself
    // keeps absent and empty apart.
    EXPECT_EQ(artifact_source_label(c.origin, c.type), c.label)
        << c.origin.value_or("(none)") << " / " << c.type.value_or("(none)");
  }
}

}  // namespace
}  // namespace vantrel::types::resources
