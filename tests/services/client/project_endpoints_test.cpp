// The organisation, project and repository requests against the fake service: paths, bodies,
// answers and the repository log lines.

#include "services/client/project_endpoints.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "errors/app_error.hpp"
#include "support/fake_service.hpp"

namespace vantrel::services {
namespace {

using testing::FakeService;
using Kind = AppError::Kind;

constexpr const char* project_json = R"({"id":"p1","name":"Web","slug":"web","organization_id":"o1"})";
constexpr const char* repository_json =
    R"({"id":"r1","name":"web","remote_url":"https://h/acme/web","project_id":"p1","organization_id":"o1"})";

struct Endpoints {
  FakeService fake;
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<ApiClient> client;

  Endpoints() {
    ApiClientOptions options;
    options.base_url = fake.url();
    options.debug_log = [log = log, mutex = std::make_shared<std::mutex>()](std::string_view component,
                                                                            std::string_view message) {
      std::lock_guard lock(*mutex);
      log->push_back(std::string(component) + " " + std::string(message));
    };
    client = ApiClient::create(std::move(options));
    client->set_token("tok");
  }

  std::string only_body(std::string_view method, std::string_view path) const {
    auto sent = fake.requests(method, path);
    if (sent.size() != 1) {
      ADD_FAILURE() << method << " " << path << " sent " << sent.size() << " times";
      return {};
    }
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
    return sent[0].body;
  }

  std::vector<std::string> api_lines() const {
    std::vector<std::string> lines;
    for (const std::string& line : *log) {
      if (line.rfind("API creating", 0) == 0 || line.rfind("API repository", 0) == 0) lines.push_back(line);
    }
    return lines;
  }
};

template <class Call>
AppError failure_of(Call call) {
  try {
    call();
  } catch (const AppError& error) {
    return error;
  }
  ADD_FAILURE() << "the call did not fail";
  return AppError::other("no failure");
}

TEST(ProjectEndpoints, CreateProjectSendsSortedKeysAndLeavesAbsentOnesOut) {
  Endpoints e;
  e.fake.on("POST", "/api/v1/acme/projects").reply(201, std::string(R"({"data":)") + project_json + "}");

  auto created = create_project(*e.client, "acme", "n", "s", "g", "t");
  EXPECT_EQ(created.data.id, "p1");
  EXPECT_EQ(e.only_body("POST", "/api/v1/acme/projects"),
            R"({"project":{"git_remote":"g","name":"n","project_type":"t","slug":"s"}})");

  e.fake.clear_requests();
  create_project(*e.client, "acme", "n", "s");
  EXPECT_EQ(e.only_body("POST", "/api/v1/acme/projects"), R"({"project":{"name":"n","slug":"s"}})");

  e.fake.clear_requests();
  create_project(*e.client, "acme", "n", "s", "https://me:secret@h/acme/web.git", std::nullopt);
  EXPECT_EQ(e.only_body("POST", "/api/v1/acme/projects"),
            R"({"project":{"git_remote":"https://h/acme/web.git","name":"n","slug":"s"}})");
}

TEST(ProjectEndpoints, ResolveProjectSendsTheRepositoryName) {
  Endpoints e;
  e.fake.on("POST", "/api/v1/projects/resolve").reply(200, R"({"data":{"matched":false,"message":"none"}})");

  auto answer = resolve_project(*e.client, "web \"app\"");
  EXPECT_FALSE(answer.data.matched);
  EXPECT_EQ(answer.data.message, "none");
  EXPECT_EQ(e.only_body("POST", "/api/v1/projects/resolve"), R"({"repository_name":"web \"app\""})");

  e.fake.clear_requests();
  resolve_project(*e.client, "");
  EXPECT_EQ(e.only_body("POST", "/api/v1/projects/resolve"), R"({"repository_name":""})");
}

TEST(ProjectEndpoints, ListsGiveTheDataAndNeedIt) {
  Endpoints e;
  e.fake.on("GET", "/api/v1/organizations")
      .reply(200, R"({"data":[],"meta":{"total":0},"_links":[]})")
      .reply(200, R"({"data":[{"id":"o1","name":"Acme","slug":"acme"}]})")
      .reply(200, R"({"meta":{}})");
  EXPECT_TRUE(list_organizations(*e.client).empty());
  auto organizations = list_organizations(*e.client);
  ASSERT_EQ(organizations.size(), 1u);
  EXPECT_EQ(organizations[0].slug, "acme");
  AppError missing = failure_of([&] { list_organizations(*e.client); });
  EXPECT_EQ(missing.kind(), Kind::Other);
  EXPECT_EQ(missing.message(), "Failed to decode API response: missing field `data` at line 1 column 11");

  e.fake.on("GET", "/api/v1/acme/projects").reply(200, std::string(R"({"data":[)") + project_json + "]}");
  auto projects = list_projects(*e.client, "acme");
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].slug, "web");
}

TEST(ProjectEndpoints, SegmentsAreEncodedSoASlashStaysInOneLevel) {
  Endpoints e;
  e.fake.on("GET", "/api/v1/acme%2Fteam/projects/p%201").reply(200, std::string(R"({"data":)") + project_json + "}");
  EXPECT_EQ(get_project(*e.client, "acme/team", "p 1").data.name, "Web");
  EXPECT_EQ(e.fake.count("GET", "/api/v1/acme%2Fteam/projects/p%201"), 1u);
}

TEST(ProjectEndpoints, NotFoundIsThePipelinesApiError) {
  Endpoints e;
  e.fake.on("GET", "/api/v1/acme/projects/p9").reply_error(404, "Project not found");
  AppError error = failure_of([&] { get_project(*e.client, "acme", "p9"); });
  EXPECT_EQ(error.kind(), Kind::Api);
  EXPECT_EQ(error.status(), 404);
  EXPECT_EQ(error.detail(), "Project not found");
}

TEST(ProjectEndpoints, CreateRepositorySendsStrippedRemoteAndLogsAroundTheRequest) {
  Endpoints e;
  e.fake.on("POST", "/api/v1/acme/projects/p1/repos").reply(201, std::string(R"({"data":)") + repository_json + "}");

  auto created = create_repository(*e.client, "acme", "p1", "web", "https://me:tok@h/acme/web");
  EXPECT_EQ(created.data.id, "r1");
  EXPECT_EQ(e.only_body("POST", "/api/v1/acme/projects/p1/repos"),
            R"({"repository":{"name":"web","remote_url":"https://h/acme/web"}})");
  EXPECT_EQ(e.api_lines(), (std::vector<std::string>{
                               "API creating repository: org=acme project=p1 name=web remote_url=https://h/acme/web",
                               "API repository created: id=r1 name=web"}));
}

TEST(ProjectEndpoints, FailedRepositoryCreationLogsOnlyTheRequestLine) {
  Endpoints e;
  e.fake.on("POST", "/api/v1/acme/projects/p1/repos").reply_error(422, "Already linked");
  AppError error = failure_of([&] { create_repository(*e.client, "acme", "p1", "web", "git@h:acme/web.git"); });
  EXPECT_EQ(error.kind(), Kind::Api);
  EXPECT_EQ(e.api_lines(), (std::vector<std::string>{
                               "API creating repository: org=acme project=p1 name=web remote_url=git@h:acme/web.git"}));
}

}  // namespace
}  // namespace vantrel::services
