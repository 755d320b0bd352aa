#include "services/client/convention_override_match.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel::services {
namespace {

using types::api::ResolvedConventionOverride;

TEST(ConventionOverrideMatch, ProposalLooselyStandardExactly) {
  const ResolvedConventionOverride record{"c1", "  Use TABS ", "spaces"};
  struct Case {
    std::string_view convention_id;
    std::string_view proposal;
    std::string_view standard;
    bool matches;
  };
  const Case cases[] = {
      {"c1", "use tabs", "spaces", true},   {"c1", "\tUSE Tabs\n", "spaces", true}, {"c1", "use tab", "spaces", false},
      {"c1", "use tabs", "Spaces", false},  // the standard changed: the decision is stale
      {"c1", "use tabs", "spaces ", false}, {"C1", "use tabs", "spaces", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(override_matches(record, c.convention_id, c.proposal, c.standard), c.matches)
        << c.convention_id << " / " << c.proposal << " / " << c.standard;
  }
  EXPECT_TRUE(override_matches({"c2", "ÉCOLE", "v"}, "c2", "école", "v"));
  EXPECT_FALSE(override_matches({"c1", std::nullopt, "spaces"}, "c1", "", "spaces"));
  EXPECT_FALSE(override_matches({"c1", "x", std::nullopt}, "c1", "x", ""));
}

TEST(ConventionOverrideMatch, AnyOfTheList) {
  const std::vector<ResolvedConventionOverride> overrides = {{"c1", "a", "old"}, {"c1", "a", "new"}};
  EXPECT_TRUE(any_override_matches(overrides, "c1", "A", "new"));
  EXPECT_FALSE(any_override_matches(overrides, "c1", "b", "new"));
  EXPECT_FALSE(any_override_matches({}, "c1", "a", "new"));
}

}  // namespace
}  // namespace vantrel::services
