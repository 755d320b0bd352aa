// Organisation, project and repository resolution against the fake service: what is asked, what
// is shown, and what the link cache holds afterwards.

#include "commands/code/code_resolve.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "services/project/repo_cache.hpp"
#include "services/project/resolution_cache.hpp"
#include "support/fake_service.hpp"
#include "support/files.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_env.hpp"
#include "support/temp_git_repo.hpp"

namespace vantrel::commands::code {
namespace {

namespace fs = std::filesystem;
using services::DetectedProject;
using services::RepoCache;

// The tests expect two things from this address: `acme/web` as the repository name sent for
// project resolution, and the full text as the key for the repository lookup and the link cache.
constexpr std::string_view remote = "git@example.invalid:acme/web.git";

// Derives every field from three arguments, so that expected values can be read off them: `("p1",
// "a", "b")` gives project `b app` with slug `b`, in organisation `o-a` named `a Inc` with slug
// `a`.
std::string project_with_org(const std::string& id, const std::string& org_slug, const std::string& slug) {
  return R"({"id":")" + id + R"(","name":")" + slug + R"( app","slug":")" + slug + R"(","organization":{"id":"o-)" +
         org_slug + R"(","name":")" + org_slug + R"( Inc","slug":")" + org_slug + R"("}})";
}

// Only the id varies. The remote in the answer equals `remote`, so a link saved from it matches
// the test repository on the next run.
std::string repository(const std::string& id) {
  return R"({"data":{"id":")" + id +
         R"(","name":"web","remote_url":"git@example.invalid:acme/web.git","project_id":"p1","organization_id":"o1"}})";
}

// `cwd` is built from `repo.path()`, so `repo` must stay declared before it. As members are
// destroyed in reverse order, `cwd` also goes first, while the repository still exists.
class Resolve : public ::testing::Test {
 protected:
  Resolve() {
    home.set_env("VANTREL_API_URL", fake.url());
    services::ApiClientOptions options;
    options.base_url = fake.url();
    api = services::ApiClient::create(std::move(options));
    repo.add_remote("origin", std::string(remote));
  }

  // Reads the fixture's members at the time of the call, so a test can change `detected` or the
  // scripted answers and call it again. Buffer and terminal keep their text between calls.
  types::api::ResolvedContext context() { return code_resolve::resolve_context(*api, detected, &buffer, terminal); }

  // The project defaults to `p1`, so by default there is a resolved project to link to;
  // organisation `o1` and the name `web` are fixed.
  RepositoryResolution repository_of(const std::optional<std::string>& project_id = "p1") {
    return code_resolve::resolve_repository(*api, detected, options, buffer, terminal, "o1", "web", project_id);
  }

  // Puts the payload into the `data` envelope. Tests call it repeatedly and rely on the latest
  // answer replacing the one before.
  void resolution(const std::string& data) {
    fake.on("POST", "/api/v1/projects/resolve").reply(200, R"({"data":)" + data + "}");
  }

  testing::TempHome home;
  testing::FakeService fake;
  testing::TempGitRepo repo;
  testing::ScopedCwd cwd{repo.path()};
  std::shared_ptr<services::ApiClient> api;
  DetectedProject detected{.org = "acme", .project = "web", .remote_url = std::string(remote)};
  CodeSessionOptions options;
  // Level 3 is what `output_level` gives for debug, the most detailed setting.
  output::OutputBuffer buffer{.level = 3};
  output::RecordingTerminal terminal;
};

TEST_F(Resolve, AConfiguredOrganizationAsksNothing) {
  // Replaces the whole record, so the remote address is gone too and the organisation has to come
  // from the configured slug alone.
  detected = DetectedProject{.org = "acme", .project = "web", .organization_slug = "acme-org"};
  const auto got = context();
  // With no request made there is no service id to return, so the slug fills both the id and the
  // slug field, and the project id stays empty.
  EXPECT_EQ(got.org_id, "acme-org");
  EXPECT_EQ(got.org_slug, "acme-org");
  EXPECT_EQ(got.project_slug, "web");
  EXPECT_EQ(got.project_id, std::nullopt);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Resolve, AMatchGivesTheServiceIdsAndSaysHowItMatched) {
  for (const std::string method : {"legacy_slug_match", "remote_url"}) {
    buffer.lines.clear();
    resolution(R"({"matched":true,"organization":{"id":"o1","name":"Acme","slug":"acme"},)"
               R"("project":{"id":"p1","name":"Web","slug":"web"},"resolution_method":")" +
               method + R"("})");
    const auto got = context();
    EXPECT_EQ(got.org_id, "o1");
    EXPECT_EQ(got.project_id, "p1");
    // An empty `cached_at` marks a fresh answer; the offline test relies on the same field being
    // set for a cached one.
    EXPECT_EQ(got.cached_at, std::nullopt);
    const std::string shown = buffer.text();
    EXPECT_NE(shown.find("Resolved: acme/web\n"), std::string::npos) << shown;
    // Compares two truth values, so one line checks both rounds: the note must appear for
    // `legacy_slug_match` and must be missing for `remote_url`.
    EXPECT_EQ(shown.find("(matched by org/project slug)") != std::string::npos, method == "legacy_slug_match");
  }
  // Equality on the whole body also shows that nothing besides the repository name is sent.
  EXPECT_EQ(fake.requests("POST", "/api/v1/projects/resolve").back().json(),
            nlohmann::json({{"repository_name", "acme/web"}}));
}

TEST_F(Resolve, AnAmbiguousAnswerTakesTheOnlyCandidateSilentlyOrAutoSelectsTheFirst) {
  // Three cases follow on a standard input that is no terminal: one candidate is taken without a
  // word, two give the first with a notice, and none is an error.
  resolution(R"({"matched":false,"ambiguous":true,"projects":[)" + project_with_org("p1", "a", "b") + "]}");
  auto got = context();
  EXPECT_EQ(got.project_id, "p1");
  // Joining both streams checks with one comparison that neither received anything.
  EXPECT_EQ(terminal.written + terminal.errors, "");

  resolution(R"({"matched":false,"ambiguous":true,"projects":[)" + project_with_org("p1", "a", "b") + "," +
             project_with_org("p2", "c", "d") + "]}");
  got = context();
  EXPECT_EQ(got.org_id, "o-a");
  EXPECT_EQ(got.project_id, "p1");
  EXPECT_EQ(terminal.errors, "~ Auto-selecting a/b (set organization_slug in .agent/config.yml to specify)\n");
  EXPECT_TRUE(terminal.questions.empty());

  resolution(R"({"matched":false,"ambiguous":true,"projects":[]})");
  EXPECT_THROW(context(), AppError);
}

TEST_F(Resolve, OnATerminalTheUserPicksAmongCandidates) {
  terminal.stdin_terminal = true;
  // Choices count from zero, so 1 picks the second candidate, `p2`. Index 0 would give the same
  // result as auto-selection and prove nothing.
  terminal.choices = {1};
  resolution(R"({"matched":false,"ambiguous":true,"projects":[)" + project_with_org("p1", "a", "b") + "," +
             project_with_org("p2", "c", "d") + "]}");
  const auto got = context();
  EXPECT_EQ(got.project_id, "p2");
  ASSERT_EQ(terminal.choice_items.size(), 1u);
  EXPECT_EQ(terminal.choice_items[0], (std::vector<std::string>{"a Inc / b app", "c Inc / d app"}));
  EXPECT_NE(terminal.written.find("   Selected: c/d\n"), std::string::npos) << terminal.written;
}

TEST_F(Resolve, NotLinkedTakesTheSuggestionThatMatchesTheGitNamespace) {
  // The matching organisation is second in the list on purpose: taking simply the first suggestion
  // would return `o0`.
  resolution(R"({"matched":false,"message":"none","suggestions":[{"id":"o0","name":"Other","slug":"other"},)"
             R"({"id":"o1","name":"Acme","slug":"acme"}]})");
  const auto got = context();
  EXPECT_EQ(got.org_id, "o1");
  // The service named no project, so the slug comes from `detected` and there is no id to go with
  // it.
  EXPECT_EQ(got.project_slug, "web");
  EXPECT_EQ(got.project_id, std::nullopt);
  EXPECT_EQ(terminal.written,
            "\n~ No project linked to repository: acme/web\n   none\n\n   \u2192 Using organization: Acme (matches git "
            "namespace)\n");

  // With no suggestion and no terminal to ask on, there is no organisation to fall back to, so the
  // call must fail.
  resolution(R"({"matched":false,"suggestions":[]})");
  EXPECT_THROW(context(), AppError);
}

TEST_F(Resolve, OfflineUsesTheCachedResolutionOrFails) {
  fake.on("POST", "/api/v1/projects/resolve").drop_connection();
  try {
    // This first call has to come before the save below: it shows that a lost connection is
    // reported as a network error when no earlier resolution exists.
    context();
    FAIL() << "no error without a cache";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppError::Kind::Network);
  }
  // The key is the same repository name that is sent to the service, which is how the next call
  // finds this entry.
  services::save_cached_resolution(
      {.org_id = "o1", .org_name = "Acme", .org_slug = "acme", .project_id = "p1", .project_slug = "web"}, "acme/web");
  const auto got = context();
  EXPECT_EQ(got.project_id, "p1");
  EXPECT_TRUE(got.cached_at.has_value());
  EXPECT_NE(buffer.text().find("acme/web (cached)"), std::string::npos) << buffer.text();
}

TEST_F(Resolve, AnExplicitRepositoryIdAsksNothing) {
  options.repo_id = "r-explicit";
  // With the service stopped, the id can only come from the option. The missing cache file checked
  // below shows that an explicit id is not remembered for later launches.
  fake.stop();
  const RepositoryResolution got = repository_of();
  EXPECT_EQ(got.repository_id, "r-explicit");
  EXPECT_EQ(got.remote_url, std::string(remote));
  EXPECT_FALSE(fs::exists(RepoCache::file_path(repo.path())));
}

TEST_F(Resolve, ACachedLinkForAnotherRemoteIsLookedUpAgainAndRewritten) {
  // The saved link carries another remote, as after the origin was changed. Its id must not be
  // used for the present remote.
  RepoCache stale = RepoCache::for_repository("r-old", "git@example.invalid:other/thing.git");
  ASSERT_TRUE(stale.save(repo.path()));
  fake.on("GET", "/api/v1/o1/repos/lookup").reply(200, repository("r-new"));

  const RepositoryResolution got = repository_of();

  EXPECT_EQ(got.repository_id, "r-new");
  // Has to be an ASSERT: the next line indexes the first request and would read past the end if
  // there were none.
  ASSERT_EQ(fake.count("GET", "/api/v1/o1/repos/lookup"), 1u);
  // The address travels as a query value, so its reserved characters are percent-encoded: `@` as
  // %40, `:` as %3A and `/` as %2F.
  EXPECT_EQ(fake.requests()[0].query, "remote_url=git%40example.invalid%3Aacme%2Fweb.git");
  const auto saved = RepoCache::load(repo.path());
  ASSERT_TRUE(saved && saved->repository);
  EXPECT_EQ(saved->repository->id, "r-new");
  EXPECT_EQ(saved->repository->remote_url, std::string(remote));

  // The next launch takes it from the cache.
  EXPECT_EQ(repository_of().repository_id, "r-new");
  // The count is still 1 after the second resolution, so the rewritten link was accepted without
  // another lookup.
  EXPECT_EQ(fake.count("GET", "/api/v1/o1/repos/lookup"), 1u);
}

TEST_F(Resolve, AHandSetComponentOverrideBeatsTheDetectedOne) {
  repo.write_file("services/api/main.go", "package main\n");
  RepoCache link = RepoCache::for_repository("r1", std::string(remote));
  // Three different values compete: the stored detection `dashboard`, the override `billing`, and
  // whatever the current directory under `services/api` suggests. Only the override may come out.
  link.component = services::RepoCacheComponent{.detected = "dashboard", .override = "billing"};
  ASSERT_TRUE(link.save(repo.path()));
  testing::ScopedCwd inside(repo.path() / "services" / "api");

  const RepositoryResolution got = repository_of();

  EXPECT_EQ(got.repository_id, "r1");
  EXPECT_EQ(got.component, "billing");
  // The stored remote equals the current one, so the link is used as it stands and the service is
  // not asked.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Resolve, AnUnlinkedRepositoryIsLinkedOnlyWithYes) {
  // An answer of 200 with null data means the repository is unknown to the service, unlike a
  // failed lookup, which the next test covers.
  fake.on("GET", "/api/v1/o1/repos/lookup").reply(200, R"({"data":null})");
  fake.on("POST", "/api/v1/o1/projects/p1/repos").reply(201, repository("r-linked"));

  RepositoryResolution got = repository_of();
  EXPECT_EQ(got.repository_id, std::nullopt);
  EXPECT_EQ(fake.count("POST", "/api/v1/o1/projects/p1/repos"), 0u);
  EXPECT_NE(buffer.text().find("To use vantrel in CI/CD:\n"), std::string::npos) << buffer.text();
  // The unlinked state is not saved, so the second call looks the repository up again and can link
  // it.
  EXPECT_FALSE(fs::exists(RepoCache::file_path(repo.path())));

  buffer.lines.clear();
  options.yes = true;
  got = repository_of();
  EXPECT_EQ(got.repository_id, "r-linked");
  ASSERT_EQ(fake.count("POST", "/api/v1/o1/projects/p1/repos"), 1u);
  // The link request carries the local name and remote; organisation and project are given by the
  // path alone.
  EXPECT_EQ(fake.requests("POST", "/api/v1/o1/projects/p1/repos")[0].json(),
            nlohmann::json({{"repository", {{"name", "web"}, {"remote_url", std::string(remote)}}}}));
  EXPECT_NE(buffer.text().find("web -> web (auto)\n"), std::string::npos) << buffer.text();
  const auto saved = RepoCache::load(repo.path());
  ASSERT_TRUE(saved && saved->repository);
  EXPECT_EQ(saved->repository->id, "r-linked");
}

TEST_F(Resolve, AFailedLookupGivesNoIdAndNoQuestion) {
  // A terminal is present so that a question would be possible. A failed lookup does not show that
  // the repository is unlinked, so offering to link it would be wrong.
  terminal.stdin_terminal = true;
  // Status 0 is this test's own mark for a dropped connection; the other two are real HTTP
  // answers.
  for (int status : {0, 500, 403}) {
    fake.clear_requests();
    if (status == 0) {
      fake.on("GET", "/api/v1/o1/repos/lookup").drop_connection();
    } else {
      fake.on("GET", "/api/v1/o1/repos/lookup").reply_error(status, "no");
    }
    EXPECT_EQ(repository_of().repository_id, std::nullopt) << status;
    EXPECT_TRUE(terminal.questions.empty());
  }
}

TEST_F(Resolve, OnATerminalTheRepositoryIsLinkedToAChosenProject) {
  terminal.stdin_terminal = true;
  // Two choices are made in turn: the first takes index 1, the second index 0 from the project
  // list.
  terminal.choices = {1, 0};
  fake.on("GET", "/api/v1/o1/repos/lookup").reply(200, R"({"data":null})");
  // The service lists Zeta before Web, but the list shown below has Web first. Index 0 therefore
  // means `p2`, and the link request must go to that project although `repository_of` passed `p1`.
  fake.on("GET", "/api/v1/o1/projects")
      .reply(200, R"({"data":[{"id":"p9","name":"Zeta","slug":"zeta","organization_id":"o1"},)"
                  R"({"id":"p2","name":"Web","slug":"web","organization_id":"o1"}]})");
  fake.on("POST", "/api/v1/o1/projects/p2/repos").reply(201, repository("r-2"));

  const RepositoryResolution got = repository_of();

  EXPECT_EQ(got.repository_id, "r-2");
  ASSERT_EQ(terminal.choice_items.size(), 2u);
  EXPECT_EQ(terminal.choice_items[1], (std::vector<std::string>{"Web (web)", "Zeta (zeta)"}));
  // A link chosen by hand is reported without the `(auto)` that the linking with `yes` adds.
  EXPECT_NE(buffer.text().find("web -> web\n"), std::string::npos) << buffer.text();
}

}  // namespace
}  // namespace vantrel::commands::code
