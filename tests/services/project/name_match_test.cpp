// Ordering candidate projects by their likeness to a wanted name.

#include "services/project/name_match.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::services {
namespace {

using types::api::Project;

struct ScoreCase {
  std::string name;
  std::string slug;
  std::string wanted;
  std::vector<std::string> words;
  std::uint32_t score;
};

TEST(NameMatch, ScoreTable) {
  const ScoreCase cases[] = {
      {"Other", "web", "web", {}, 150},                                       // equal slug: also contains
      {"Web", "web", "web", {}, 190},                                         // and the name contains it
      {"Web App", "WEB-APP", "web-app", {"web", "app"}, 100 + 50 + 15 + 15},  // the name lacks the "-"
      {"Frontend", "web-frontend", "frontend", {"frontend"}, 50 + 40 + 10 + 5},
      {"X", "web", "my-web-app", {"my", "web", "app"}, 50 + 10},  // wanted contains the slug
      {"Apps", "tools", "api", {"api"}, 0},
      {"Anything", "any", "", {""}, 50 + 40},               // the empty text is in every text
      {"ab-cd", "ab-cd", "ab-cd", {"ab", "cd"}, 150 + 40},  // two-letter words add nothing
      {"İstanbul", "ist", "i\u0307stanbul", {}, 40},        // full lower case of İ
  };
  for (const ScoreCase& c : cases) {
    EXPECT_EQ(name_match_score(c.name, c.slug, c.wanted, c.words), c.score) << c.name << " / " << c.wanted;
  }
}

Project project(std::string name, std::string slug) {
  return {"id-" + slug, std::move(name), std::move(slug), "o"};
}

std::vector<std::string> slugs(const std::vector<Project>& projects) {
  std::vector<std::string> out;
  for (const Project& p : projects) out.push_back(p.slug);
  return out;
}

TEST(NameMatch, OrderByScoreThenName) {
  std::vector<Project> projects = {
      project("Zeta", "zeta"),
      project("Marketing Site", "marketing"),
      project("Web", "web"),
      project("Web Frontend", "web-frontend"),
      project("Backend", "backend-web"),
      project("Alpha", "alpha"),
  };
  sort_by_name_match(projects, "Web-Frontend");
  EXPECT_EQ(slugs(projects),
            (std::vector<std::string>{"web-frontend", "web", "backend-web", "alpha", "marketing", "zeta"}));
}

TEST(NameMatch, TiesKeepByteOrderOfNamesAndThenTheirPlace) {
  std::vector<Project> projects = {project("b", "1"), project("B", "2"), project("ab", "3"), project("a", "4"),
                                   project("B", "5")};
  sort_by_name_match(projects, "zzz");
  // "B" < "a" < "ab" < "b" in bytes; the two "B" keep their order.
  EXPECT_EQ(slugs(projects), (std::vector<std::string>{"2", "5", "4", "3", "1"}));
}

TEST(NameMatch, EmptyWantedFallsBackToNamesAndShortListsStay) {
  std::vector<Project> projects = {project("beta", "b"), project("alpha", "a")};
  sort_by_name_match(projects, "");
  EXPECT_EQ(slugs(projects), (std::vector<std::string>{"a", "b"}));
  std::vector<Project> one = {project("only", "o")};
  sort_by_name_match(one, "x");
  EXPECT_EQ(slugs(one), std::vector<std::string>{"o"});
}

}  // namespace
}  // namespace vantrel::services
