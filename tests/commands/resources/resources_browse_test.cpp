// `resources list`, `show` and `inspect` against the fake service, from a repository of acme/app.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/repo_rig.hpp"
#include "commands/resources/common.hpp"

namespace vantrel::commands::resources {
namespace {

using Json = nlohmann::json;

// Builds one entry of the service's effective listing. Fields in `extra` are merged last, so a
// test can add a field such as tags or replace a default such as the content.
Json effective(std::string name, std::string slug, std::string type, Json extra = Json::object()) {
  // The hash is ten characters long on purpose: the output is expected to show its first seven,
  // abc1234.
  Json resource = {{"id", "id-" + slug},
                   {"name", name},
                   {"slug", slug},
                   {"resource_type", type},
                   {"owner_type", "organization"},
                   {"ownership_mode", "inherit"},
                   {"status", "published"},
                   {"category", "review"},
                   {"effective_content", "body"},
                   {"effective_version_hash", "abc1234def"}};
  resource.update(extra);
  return resource;
}

class ResourcesBrowse : public testing::RepoRig {
 protected:
  // Sets the reply for the listing that `list`, `show` and `inspect` all read; call it before
  // running the command.
  void answer(const Json& resources) {
    fake.on("GET", "/api/v1/resources/effective").reply_json(200, {{"data", resources}});
  }
  vantrel::testing::CapturedRequest last_listing() const {
    // The empty case is reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value. An empty request is then returned so that back() is not called on an empty
    // vector.
    const auto requests = sent("GET", "/api/v1/resources/effective");
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? vantrel::testing::CapturedRequest{} : requests.back();
  }
};

// The rule comes first in the answer, yet agents are printed first: the order of kinds is fixed.
// Within a kind the answer's order holds, so reviewer precedes planner. An empty description
// prints no line.
TEST_F(ResourcesBrowse, ListGroupsByKindInAnswerOrderAndSendsOnlyTheProjectSlug) {
  answer(Json::array({effective("style", "style", "rule"),
                      effective("reviewer", "reviewer", "agent", {{"description", "Reviews code"}}),
                      effective("planner", "planner", "agent", {{"description", ""}})}));
  EXPECT_EQ(run("--no-color resources list --org acme --project app"),
            "Fetching all resources for acme/app...\n\n"
            "Agents:\n  • reviewer\n    Reviews code\n  • planner\n\n"
            "Rules:\n  • style\n\n");
  // The organisation appears in the heading but must not appear in the query.
  EXPECT_EQ(last_listing().query, "project_slug=app");
}

TEST_F(ResourcesBrowse, ListDetectsTheProjectAndFiltersByOneType) {
  answer(Json::array());
  EXPECT_EQ(run("--no-color resources list --type skill"),
            "Fetching skill resources for acme/app...\n\nNo resources found\n");
  EXPECT_EQ(last_listing().query, "project_slug=app&resource_types=skill");
  EXPECT_EQ(fake.count("POST", "/api/v1/projects/resolve"), 0u);  // the slug is the detected one
}

TEST_F(ResourcesBrowse, NamesFromTheServiceCannotDriveTheTerminal) {
  answer(Json::array({effective("evil\x1b]0;owned\x07", "evil", "agent", {{"description", "a\x1b[2Jb"}})}));
  const std::string out = run("resources list");
  // The run keeps colours on, so the program's own escape codes may be present; the checks
  // therefore look for the two planted sequences, not for any escape byte. The control bytes go,
  // and the harmless rest, "]0;owned", stays readable.
  EXPECT_EQ(out.find("\x1b]"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(out.find("evil]0;owned"), std::string::npos);
}

TEST_F(ResourcesBrowse, AnAnswerThatIsNotUtf8IsRefusedWhole) {
  // The body is serialised with a plain placeholder first, because dump() throws on text that is
  // not UTF-8. The run on the intact body shows that the later failure comes from the two spliced
  // bytes alone.
  std::string body = Json{{"data", {effective("NAME", "bad", "agent")}}}.dump();
  fake.on("GET", "/api/v1/resources/effective").reply(200, body);
  EXPECT_NO_THROW(run("resources list"));
  body.replace(body.find("NAME"), 4, "bad\xff\xfe");
  fake.on("GET", "/api/v1/resources/effective").reply(200, body);
  const AppError error = failure_of("resources list");
  EXPECT_EQ(error.kind(), AppError::Kind::Other);
  EXPECT_NE(error.message().find("Failed to decode API response"), std::string::npos) << error.message();
  // The heading is printed before the answer is decoded, so it remains, but no entry may follow
  // it.
  EXPECT_EQ(terminal.written, "Fetching all resources for acme/app...\n\n");
}

TEST_F(ResourcesBrowse, ShowFindsByNameOrSlugEarliestFirst) {
  // The first entry matches by slug and the second by name. The first one wins, so a match by name
  // has no precedence over an earlier match by slug.
  answer(Json::array({effective("Code Reviewer", "reviewer", "tool", {{"tags", {"a", "b"}}}),
                      effective("reviewer", "other", "agent", {{"description", "Second"}})}));
  EXPECT_EQ(run("--no-color resources show reviewer"),
            "Fetching resource reviewer...\n\n"
            "Code Reviewer\n\n"
            "Type:     tool\nSlug:     reviewer\nCategory: review\nVersion:  abc1234\n"
            "\nTags: a, b\n"
            "\nInspect configuration with: vantrel resources inspect reviewer\n");
  EXPECT_EQ(last_listing().query, "project_slug=app");
}

TEST_F(ResourcesBrowse, ShowOfAnUnknownNameIsResourceNotFound) {
  answer(Json::array({effective("reviewer", "reviewer", "agent")}));
  const AppError error = failure_of("resources show x");
  EXPECT_EQ(error.kind(), AppError::Kind::ResourceNotFound);
  EXPECT_EQ(error.message(), "Resource not found: x");
  EXPECT_EQ(terminal.written, "Fetching resource x...\n\n");
}

TEST_F(ResourcesBrowse, InspectShowsTheChainAndFiftyLinesOfDecodedContent) {
  std::string content;
  // Each line ends in a backslash and the letter n, two characters and not a line break, so the
  // lines exist only after the preview decodes them.
  for (int i = 1; i <= 52; ++i) content += fmt::format("line {}\\n", i);
  // The second link of the chain has no version hash and must show as "-"; the first is cut to
  // seven characters.
  answer(Json::array({effective("reviewer", "reviewer", "agent",
                                {{"effective_content", content},
                                 {"inheritance_chain",
                                  {{{"owner_type", "platform"}, {"resource_id", "r0"}, {"version_hash", "abc1234ff"}},
                                   {{"owner_type", "project"}, {"resource_id", "r1"}}}}})}));
  const std::string out = run("--no-color resources inspect reviewer");
  EXPECT_TRUE(
      out.starts_with("\nreviewer\n\nInheritance:\n  -> Platform (abc1234)\n  -> Project (-)\n"
                      "\nEffective configuration:\n\nline 1\nline 2\n"))
      << out;
  // Of 52 lines, 50 are shown and the remaining 2 are only counted.
  EXPECT_NE(out.find("\nline 50\n\n... (2 more lines)\n"), std::string::npos);
  EXPECT_EQ(out.find("line 51"), std::string::npos);
  // `inspect` asks for four types, so tools, workflows and playbooks are left out by the query
  // itself.
  EXPECT_EQ(last_listing().query, "project_slug=app&resource_types=agent,skill,command,rule");
}

TEST_F(ResourcesBrowse, InspectOfAnEmptyChainShowsThePlatformBase) {
  answer(Json::array({effective("reviewer", "reviewer", "agent", {{"effective_content", "only"}})}));
  const std::string out = run("--no-color resources inspect reviewer");
  EXPECT_NE(out.find("Inheritance:\n  -> Platform (base)\n\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\n\nonly\n"));
}

TEST_F(ResourcesBrowse, PreviewCutsAtFiftyLinesAndDecodesEachEscapeOnce) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
    std::size_t more;
  };
  // Fifty lines, each with its line break. The last break opens no further line, so this gives 50
  // and 0 more; adding "y" makes a 51st line and 1 more.
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "x\n";
  // Escapes are decoded in a single pass. In the third case the text holds two backslashes and an
  // n; they become one backslash and an n, whereas a second pass would turn that into a line
  // break. A carriage return before a line break is dropped, escaped or real, and tabs are kept.
  const std::vector<Case> cases = {
      {fifty, std::vector<std::string>(50, "x"), 0},
      {fifty + "y", std::vector<std::string>(50, "x"), 1},
      {"a\\\\nb", {"a\\nb"}, 0},  // an escaped backslash, then "n": one line
      {"a\\r\\nb\r\n\tc\n", {"a", "b", "\tc"}, 0},
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    const ContentPreview preview = content_preview(c.content);
    EXPECT_EQ(preview.lines, c.lines) << c.content;
    EXPECT_EQ(preview.more, c.more) << c.content;
  }
}

TEST_F(ResourcesBrowse, InspectKeepsTabsButDropsEscapeSequencesOfTheContent) {
  answer(Json::array({effective("reviewer", "reviewer", "agent", {{"effective_content", "\tkey: \x1b[31mred"}})}));
  EXPECT_TRUE(run("--no-color resources inspect reviewer").ends_with("\n\n\tkey: [31mred\n"));
}

TEST_F(ResourcesBrowse, AToolCanBeShownButNotInspected) {
  answer(Json::array({effective("hammer", "hammer", "tool")}));
  // This narrower reply answers the filtered query that `inspect` sends, while `show`, which sends
  // no type, still gets the hammer from the reply above.
  fake.on("GET", "/api/v1/resources/effective")
      .when_query("resource_types", "agent,skill,command,rule")
      .reply(200, R"({"data": []})");
  EXPECT_NE(run("--no-color resources show hammer").find("Type:     tool\n"), std::string::npos);
  EXPECT_EQ(failure_of("resources inspect hammer").kind(), AppError::Kind::ResourceNotFound);
}

TEST_F(ResourcesBrowse, WithoutATokenNothingIsAskedOrPrinted) {
  // The sign-in is checked before the heading is printed and before any request, project detection
  // included.
  home.unset_env("VANTREL_TOKEN");
  EXPECT_EQ(failure_of("resources list").kind(), AppError::Kind::NotAuthenticated);
  EXPECT_EQ(terminal.written, "");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ResourcesBrowse, OutsideARepositoryBothOptionsAreNeeded) {
  vantrel::testing::TempDir outside{"vantrel-outside"};
  // Declared after the directory so that it is destroyed first, while the directory still exists.
  vantrel::testing::ScopedCwd elsewhere{outside.path()};
  answer(Json::array());
  // The organisation alone is not enough, because the project would have to come from a
  // repository. With both given, none is needed.
  EXPECT_EQ(failure_of("resources list --org acme").kind(), AppError::Kind::ProjectNotDetected);
  EXPECT_EQ(run("--no-color resources list --org acme --project web"),
            "Fetching all resources for acme/web...\n\nNo resources found\n");
}

}  // namespace
}  // namespace vantrel::commands::resources
