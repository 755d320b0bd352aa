// Choosing the organisation (repository, --org, memberships) and expanding a short session id.

#include "commands/sessions/common.hpp"

#include "sessions_rig.hpp"
#include "support/temp_git_repo.hpp"

namespace vantrel::testing {}

namespace vantrel::commands::sessions::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// Tests how a command finds the organisation it works in and how a short session id becomes a full
// one. Replies are set on the rig's fake service before the call and its record of requests is
// read afterwards, so a test shows both the answer and which endpoint gave it. Setting a route
// again replaces its earlier reply, and a single reply serves repeated requests. Both fixtures
// turn a thrown AppError into its message, so failures compare like ordinary values.
constexpr std::string_view kResolvedAcmeWeb =
    R"({"data":{"matched":true,"organization":{"id":"o1","name":"Acme","slug":"acme"},)"
    R"("project":{"id":"p1","name":"Web","slug":"web"}}})";

class ResolveOrg : public SessionsRig {
 protected:
  OrgContext resolve(std::optional<std::string> org, bool all_projects = false) {
    CommandContext run_context = context();
    return resolve_org(run_context, org, all_projects);
  }
  // Hands back the message of the AppError that resolve throws. Without an error the test is
  // marked failed but goes on, so the caller's comparison still runs, against an empty string.
  std::string failure(std::optional<std::string> org) {
    try {
      resolve(org);
    } catch (const AppError& error) {
      return error.message();
    }
    ADD_FAILURE() << "no error";
    return {};
  }
  // Ids and slugs differ, so a test can tell a match by id from one by slug.
  void two_memberships() {
    fake.on("GET", "/api/v1/organizations")
        .reply(200, R"({"data":[{"id":"o1","name":"A","slug":"a"},{"id":"o2","name":"B","slug":"b"}]})");
  }
};

TEST_F(ResolveOrg, OutsideARepositoryTheMembershipsDecide) {
  one_membership();
  const OrgContext scope = resolve(std::nullopt);
  EXPECT_EQ(scope.org.slug, "acme");
  EXPECT_EQ(scope.org.id, "o1");
  EXPECT_FALSE(scope.project);
  EXPECT_EQ(fake.count("POST", "/api/v1/projects/resolve"), 0u);
  EXPECT_EQ(fake.requests("GET", "/api/v1/organizations").at(0).header("Authorization"), "Bearer tok");
}

TEST_F(ResolveOrg, MembershipFailures) {
  two_memberships();
  EXPECT_EQ(failure(std::nullopt),
            "Invalid input: Multiple organizations found: a, b.\n\nRun this inside a registered project repo, or pass "
            "--org <slug>.");
  EXPECT_EQ(resolve(std::string("o2")).org.slug, "b");  // by id
  EXPECT_EQ(resolve(std::string("a")).org.id, "o1");    // by slug
  // "A" is the first organisation's name, and its slug differs from it in case: neither counts as
  // a match.
  EXPECT_EQ(failure(std::string("A")), "Organization not found: A");

  fake.on("GET", "/api/v1/organizations").reply(200, R"({"data":[]})");
  EXPECT_EQ(failure(std::nullopt),
            "You are not a member of any organization.\n\nCreate one at the dashboard or ask your team for an invite.");
  // For a 500 the service's own text, "down", does not reach the user.
  fake.on("GET", "/api/v1/organizations").reply_error(500, "down");
  EXPECT_EQ(failure(std::nullopt), "vantrel is temporarily unavailable");
}

TEST_F(ResolveOrg, WithoutATokenOrTerminalNothingIsAsked) {
  home.unset_env("VANTREL_TOKEN");
  one_membership();
  EXPECT_EQ(failure(std::nullopt).substr(0, 17), "Not authenticated");
  // A membership reply is ready, so an empty log shows that the token is checked before any
  // request goes out.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ResolveOrg, InsideARegisteredRepositoryTheLookupDecides) {
  vantrel::testing::TempGitRepo repo;
  repo.add_remote("origin", "git@example.invalid:acme/web.git");
  // Declared after the repository, so it is destroyed first, while the repository object still
  // exists.
  vantrel::testing::ScopedCwd in_repo(repo.path());
  fake.on("POST", "/api/v1/projects/resolve").reply(200, std::string(kResolvedAcmeWeb));
  // These memberships hold no "acme", so that slug can come from the lookup alone.
  two_memberships();

  const OrgContext scope = resolve(std::nullopt);
  EXPECT_EQ(scope.org.slug, "acme");
  ASSERT_TRUE(scope.project);
  EXPECT_EQ(scope.project->id, "p1");
  EXPECT_EQ(fake.count("GET", "/api/v1/organizations"), 0u);
  // Host and ".git" are cut from the remote, which leaves "acme/web".
  EXPECT_EQ(fake.requests("POST", "/api/v1/projects/resolve").at(0).json(),
            nlohmann::json({{"repository_name", "acme/web"}}));

  EXPECT_FALSE(resolve(std::nullopt, true).project);
  EXPECT_EQ(resolve(std::string("o1")).project->slug, "web");  // --org naming the same organisation by id

  // --org naming another organisation: the lookup is set aside, and no project is known.
  const OrgContext other = resolve(std::string("b"));
  EXPECT_EQ(other.org.id, "o2");
  EXPECT_FALSE(other.project);
  // Of the four calls above, just the one for "b" needed the memberships; "o1" was settled by the
  // lookup.
  EXPECT_EQ(fake.count("GET", "/api/v1/organizations"), 1u);
}

TEST_F(ResolveOrg, AFailingOrUnmatchedLookupFallsBackToTheMemberships) {
  vantrel::testing::TempGitRepo repo;
  repo.add_remote("origin", "https://example.invalid/acme/web.git");
  vantrel::testing::ScopedCwd in_repo(repo.path());
  one_membership();
  fake.on("POST", "/api/v1/projects/resolve").reply_error(500, "down");
  // A failed lookup is not an error here: the memberships are asked instead.
  EXPECT_EQ(resolve(std::nullopt).org.slug, "acme");
  fake.on("POST", "/api/v1/projects/resolve").reply(200, R"({"data":{"matched":false}})");
  EXPECT_FALSE(resolve(std::nullopt).project);
  // A match that names a project but no organisation keeps the project.
  fake.on("POST", "/api/v1/projects/resolve")
      .reply(200, R"({"data":{"matched":true,"project":{"id":"p9","name":"N","slug":"n"}}})");
  const OrgContext scope = resolve(std::nullopt);
  EXPECT_EQ(scope.org.slug, "acme");
  EXPECT_EQ(scope.project->id, "p9");
  EXPECT_EQ(fake.count("GET", "/api/v1/organizations"), 3u);
}

class ResolveSessionId : public SessionsRig {
 protected:
  // The scope is filled by hand, without resolve_org, so the client is given its token here. Two
  // of the listed ids share the prefix "abc" and the third is just "zz", which gives unique,
  // ambiguous and whole-id cases.
  ResolveSessionId() {
    scope.org = {"o1", "Acme", "acme"};
    scope.api = context().connect().client;
    scope.api->set_token("tok");
    fake.on("GET", std::string(kSessionsPath))
        .reply(200, R"({"data":[{"id":"abcd1234-one"},{"id":"abce5678-two"},{"id":"zz"}]})");
  }
  std::string failure(std::string_view typed) {
    try {
      resolve_service_session_id(scope, typed);
    } catch (const AppError& error) {
      return error.message();
    }
    ADD_FAILURE() << "no error";
    return {};
  }
  OrgContext scope;
};

TEST_F(ResolveSessionId, PrefixesAmongTheRecentSessions) {
  EXPECT_EQ(resolve_service_session_id(scope, "abcd"), "abcd1234-one");
  // "Recent" means one page of up to 100 sessions.
  EXPECT_EQ(fake.requests("GET", std::string(kSessionsPath)).at(0).query, "per_page=100");
  EXPECT_EQ(resolve_service_session_id(scope, "zz"), "zz");
  EXPECT_EQ(failure("abc"),
            "Session id prefix 'abc' is ambiguous (2 matches). Add more characters or pass the full id.");
  EXPECT_EQ(failure(""), "Session id prefix '' is ambiguous (3 matches). Add more characters or pass the full id.");
  EXPECT_EQ(
      failure("ABCD"),
      "No recent session matches 'ABCD'.\n\nRun `vantrel sessions list` to find one, or pass the full session id.");
}

TEST_F(ResolveSessionId, ThirtyTwoBytesAreAFullIdWithoutALookup) {
  const std::string full(32, 'x');
  EXPECT_EQ(resolve_service_session_id(scope, full), full);
  EXPECT_EQ(fake.count("GET", std::string(kSessionsPath)), 0u);
  // One byte less than 32 is still treated as a prefix and looked up; the comparison stops before
  // the long id in the message.
  EXPECT_EQ(failure(std::string(31, 'x')).substr(0, 24), "No recent session matche");
}

TEST_F(ResolveSessionId, AFailingListEndsTheStep) {
  fake.on("GET", std::string(kSessionsPath)).reply_error(403, "forbidden");
  // Unlike the 500 for the memberships, a 403 passes on its status and text.
  EXPECT_EQ(failure("ab"), "API error (403): forbidden");
}

}  // namespace
}  // namespace vantrel::commands::sessions::testing
