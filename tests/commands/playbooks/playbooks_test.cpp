// `playbooks list` and `playbooks show` against the fake service, from a repository of acme/app.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/repo_rig.hpp"

namespace vantrel::commands::playbooks {
namespace {

using Json = nlohmann::json;

Json convention(std::string category, std::string key, std::optional<std::string> description = std::nullopt) {
  Json c = {{"category", category}, {"key", key}, {"value", "v-" + key}};
  if (description) c["description"] = *description;
  return c;
}

Json subscription(std::string id, bool active, Json playbook, std::optional<Json> conventions = std::nullopt) {
  Json s = {{"id", id}, {"active", active}, {"playbook", playbook}};
  if (conventions) s["conventions"] = *conventions;
  return s;
}

class Playbooks : public testing::RepoRig {
 protected:
  void axum_project() { repo.write_file("Cargo.toml", "[dependencies]\naxum = \"0.7\"\n"); }
};

TEST_F(Playbooks, ListShowsStacksSubscriptionsAndTheMarketplace) {
  axum_project();
  Json seven = Json::array();
  for (int i = 1; i <= 7; ++i) seven.push_back(convention("style", "k" + std::to_string(i)));
  fake.on("GET", "/api/v1/o1/playbook_subscriptions")
      .reply_json(
          200,
          {{"data",
            {subscription("s1", true,
                          {{"id", "p1"},
                           {"name", "rust"},
                           {"display_name", "Rust API"},
                           {"framework_stacks", {"rust-axum", "rust-actix"}},
                           {"convention_count", 7}},
                          seven),
             subscription("s2", false, {{"id", "p2"}, {"name", "docs"}, {"convention_count", 1}}),
             subscription("s3", true, {{"id", "p3"}, {"name", "tests"}, {"convention_count", 0}}, Json::array())}}});
  EXPECT_EQ(run("--no-color playbooks list --detail"),
            "Playbooks\n\n"
            "Detected stacks: rust-axum\n\n"
            "Detection indicators:\n  • rust in Cargo.toml\n  • rust in Cargo.toml (axum)\n\n"
            "Enabled playbooks: 2 active, 3 total\n\n"
            "  • Rust API [active]\n    Stacks: rust-axum, rust-actix\n    7 conventions\n"
            "      → k1: v-k1\n      → k2: v-k2\n      → k3: v-k3\n      → k4: v-k4\n      → k5: v-k5\n"
            "      → +2 more\n\n"
            "  • docs [disabled]\n    1 conventions\n\n"
            "  • tests [active]\n    0 conventions\n\n"
            "\nPlatform playbooks available for your stacks:\n"
            "  Visit http://web.test/kit/playbooks/marketplace\n");
  EXPECT_EQ(fake.count("POST", "/api/v1/projects/resolve"), 1u);
}

TEST_F(Playbooks, ListKeepsGoingWhenTheServiceFails) {
  fake.on("GET", "/api/v1/o1/playbook_subscriptions").drop_connection();
  const std::string out = run("--no-color playbooks list");
  EXPECT_NE(out.find("No framework stacks detected\n\nCould not fetch playbooks: "), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\nShowing detected stacks only.\n")) << out;

  axum_project();
  fake.on("GET", "/api/v1/o1/playbook_subscriptions").reply(200, "{\"data\": [{\"id\": 1}]}");
  EXPECT_TRUE(run("--no-color playbooks list")
                  .ends_with("Showing detected stacks only.\n\nPlatform playbooks available for your stacks:\n"
                             "  Visit http://web.test/kit/playbooks/marketplace\n"));
}

TEST_F(Playbooks, ListOfAnUnreachableServiceStillShowsTheStacks) {
  axum_project();
  fake.on("POST", "/api/v1/projects/resolve").drop_connection();
  const std::string out = run("--no-color playbooks list");
  EXPECT_TRUE(out.starts_with("Playbooks\n\nDetected stacks: rust-axum\n\nCould not fetch playbooks: ")) << out;
  EXPECT_NE(out.find("\nShowing detected stacks only.\n\nPlatform playbooks available"), std::string::npos) << out;
  EXPECT_EQ(fake.count("GET", "/api/v1/o1/playbook_subscriptions"), 0u);
  fake.on("POST", "/api/v1/projects/resolve").reply_error(403, "no");  // an answer, not an outage
  EXPECT_EQ(failure_of("playbooks list").kind(), AppError::Kind::Api);
}

TEST_F(Playbooks, ListWithNoSubscriptionsAndTheProjectOption) {
  fake.on("GET", "/api/v1/acme/playbook_subscriptions").reply(200, R"({"data": []})");
  EXPECT_EQ(run("--no-color playbooks list --org acme --project app"),
            "--project filtering not yet supported; showing org-level playbooks\n\n"
            "Playbooks\n\nNo framework stacks detected\n\n"
            "No playbooks enabled. Enable playbooks in the dashboard:\n"
            "  http://web.test/kit/playbooks/marketplace\n");
  EXPECT_EQ(fake.count("POST", "/api/v1/projects/resolve"), 0u);
}

TEST_F(Playbooks, ListOfAnUnknownRepositoryAsksForTheOrganisation) {
  fake.on("POST", "/api/v1/projects/resolve").reply(200, R"({"data": {"matched": false}})");
  EXPECT_EQ(failure_of("playbooks list").message(),
            "Could not resolve organization from git remote. Try specifying --org explicitly.");
  EXPECT_EQ(terminal.written, "");
}

TEST_F(Playbooks, ShowGroupsConventionsByCategoryInByteOrder) {
  fake.on("GET", "/api/v1/acme/playbook_subscriptions/s%2F1")
      .reply_json(
          200,
          {
              {"data", subscription("s/1", false,
                                    {{"id", "p1"},
                                     {"name", "rust"},
                                     {"description", "Rust rules"},
                                     {"framework_stacks", {"rust-axum"}},
                                     {"convention_count", 4}},
                                    Json::array({convention("style", "a"), convention("error_handling", "b", "Why b"),
                                                 convention("style", "c"), convention("", "d")}))},
          });
  EXPECT_EQ(run("--no-color playbooks show s/1"),
            "rust\n\n"
            "Status: disabled\nDescription: Rust rules\nFramework stacks: rust-axum\nConventions: 4\n"
            "\nConvention details:\n"
            "\n  \n    → d: v-d\n"
            "\n  Error_handling\n    → b: v-b\n      Why b\n"
            "\n  Style\n    → a: v-a\n    → c: v-c\n"
            "\nView in dashboard: http://web.test/kit/playbooks\n");
}

TEST_F(Playbooks, ShowOfAnEmptyListHasTheHeadingOnlyAndAnUnknownIdFails) {
  fake.on("GET", "/api/v1/acme/playbook_subscriptions/s1")
      .reply_json(200, {{"data",
                         {{"id", "s1"},
                          {"active", true},
                          {"enabled_at", "2026-01-02"},
                          {"playbook", {{"id", "p"}, {"name", "n"}}},
                          {"conventions", Json::array()}}}});
  EXPECT_EQ(run("--no-color playbooks show s1"),
            "n\n\nStatus: active\nConventions: 0\n\nConvention details:\n\nEnabled at: 2026-01-02\n"
            "\nView in dashboard: http://web.test/kit/playbooks\n");
  EXPECT_EQ(fake.count("POST", "/api/v1/projects/resolve"), 0u);  // the detected organisation, unchanged
  const AppError error = failure_of("playbooks show nope");
  EXPECT_EQ(error.kind(), AppError::Kind::Api);
  EXPECT_EQ(terminal.written, "");
}

}  // namespace
}  // namespace vantrel::commands::playbooks
