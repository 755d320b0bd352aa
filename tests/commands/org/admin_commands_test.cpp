// org info, project list and info, experiments show: signed in against the fake service.

#include <gtest/gtest.h>

#include "commands/experiments/experiments.hpp"
#include "commands/org/org.hpp"
#include "commands/project/project.hpp"
#include "runtime/lazy_runtime.hpp"
#include "services/sign_in/sign_in_fixture.hpp"
#include "support/scoped_cwd.hpp"
#include "support/temp_git_repo.hpp"

namespace vantrel::commands {
namespace {

class AdminCommands : public services::sign_in_test::SignInFixture {
 protected:
  CommandContext context() {
    return CommandContext{.runtime = runtime, .terminal = terminal, .connect = [this] {
                            return ServiceConnection{api, auth};
                          }};
  }

  template <typename Record>
  std::string run(void (*handler)(const Record&, CommandContext&), const Record& record) {
    printed.clear();
    CommandContext run_context = context();
    handler(record, run_context);
    return printed;
  }

  runtime::LazyRuntime runtime{{.io_threads = 1, .blocking_threads = 1}};
};

TEST_F(AdminCommands, OrgInfo) {
  sign_in(7200);
  fake.on("GET", "/api/v1/organizations/acme")
      .reply(200, R"({"data":{"id":"o1","name":"Acme Inc","slug":"acme","created_at":"2024-03-05T23:30:00Z",
                 "permission_level":"org_admin","member_count":4,"project_count":2}})");
  EXPECT_EQ(run(org::run_info, org::OrgInfo{"acme"}),
            "\nAcme Inc\n  slug: acme\n  created: 2024-03-05\n\n  your role: Admin\n  members: 4\n  projects: 2\n\n"
            "Quick actions:\n  vantrel project list  View projects\n  vantrel members invite  Invite member\n"
            "  vantrel resources list  Browse agents\n");
  EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer a1");

  // Without an argument: the service's resolution of the detected project, or the detected
  // organisation when it does not know it.
  fake.on("GET", "/api/v1/organizations/team")
      .reply(200, R"({"data":{"id":"o2","name":"Team","slug":"team","permission_level":"org_user"}})");
  fake.on("POST", "/api/v1/projects/resolve").reply(200, R"({"data":{"matched":false}})");
  testing::TempGitRepo repo;
  repo.add_remote("origin", "git@h:team/app.git");
  testing::ScopedCwd cwd(repo.path());
  EXPECT_EQ(run(org::run_info, org::OrgInfo{}),
            "\nTeam\n  slug: team\n\n  your role: Member\n\nQuick actions:\n  vantrel project list  View projects\n"
            "  vantrel members invite  Invite member\n  vantrel resources list  Browse agents\n");
  EXPECT_EQ(fake.requests("POST", "/api/v1/projects/resolve")[0].json()["repository_name"], "team/app");

  fake.on("POST", "/api/v1/projects/resolve").reply(200, R"({"data":{"matched":true}})");
  EXPECT_THROW(run(org::run_info, org::OrgInfo{}), AppError);
}

TEST_F(AdminCommands, NeedASignIn) {
  try {
    run(org::run_info, org::OrgInfo{"acme"});
    FAIL() << "no error";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppError::Kind::NotAuthenticated));
  }
  EXPECT_EQ(printed, "");
  EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(AdminCommands, ProjectListAndInfo) {
  sign_in(7200);
  fake.on("GET", "/api/v1/acme/projects").reply(200, R"({"data":[]})");
  EXPECT_EQ(run(project::run_list, project::ProjectList{"acme"}),
            "Fetching projects for acme...\n\nNo projects found\n\nCreate one with: vantrel project create <name>\n");
  fake.on("GET", "/api/v1/acme/projects")
      .reply(200, R"({"data":[{"id":"p1","name":"Web","slug":"web","organization_id":"o1","description":""},
                              {"id":"p2","name":"Api","slug":"api","organization_id":"o1","description":"The API"}]})");
  EXPECT_EQ(run(project::run_list, project::ProjectList{"acme"}),
            "Fetching projects for acme...\n\nProjects:\n\n  \u2022 Web\n    Slug: web\n\n  \u2022 Api\n    Slug: api\n"
            "    The API\n\n");
  fake.on("GET", "/api/v1/acme/projects/web")
      .reply(200, R"({"data":{"id":"p1","name":"Web","slug":"web","organization_id":"o1","description":"",
                 "created_at":"2025-01-02T03:04:05Z"}})");
  EXPECT_EQ(run(project::run_info, project::ProjectInfo{"web", "acme"}),
            "Fetching project info...\n\nWeb\n\nSlug:         web\nOrganization: acme\nCreated:      2025-01-02\n");
}

TEST_F(AdminCommands, ExperimentsShow) {
  sign_in(7200);
  fake.on("GET", "/api/v1/acme/experiments/exp1")
      .reply(200, R"({"experiment":{"id":"e1","slug":"exp1","agent_name":"reviewer","status":"running",
                 "session_counts":{"control":3,"variant":2,"total":5},"sufficient_data":false}})");
  EXPECT_EQ(run(experiments::run_show, experiments::ExperimentsShow{"exp1", "acme"}),
            "\nexp1\n\n  status: running\n  agent: reviewer\n\nSessions:\n  3 control   2 variant   5 total\n"
            "  \u26a0 more sessions needed\n\nView metrics: vantrel experiments metrics exp1\n");
  fake.on("GET", "/api/v1/acme/experiments/exp2")
      .reply(200, R"({"experiment":{"id":"e2","slug":"exp2","agent_name":"a","status":"draft"}})");
  EXPECT_EQ(run(experiments::run_show, experiments::ExperimentsShow{"exp2", "acme"}),
            "\nexp2\n\n  status: draft\n  agent: a\n\nView metrics: vantrel experiments metrics exp2\n");

  // A failed request prints nothing.
  fake.on("GET", "/api/v1/acme/experiments/gone").reply_error(404, "Not found");
  EXPECT_THROW(run(experiments::run_show, experiments::ExperimentsShow{"gone", "acme"}), AppError);
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace vantrel::commands
