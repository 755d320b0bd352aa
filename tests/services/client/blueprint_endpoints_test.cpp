// The blueprint requests against the fake service: paths, bodies, decoding and debug lines.

#include "services/client/blueprint_endpoints.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "endpoint_rig.hpp"

namespace vantrel::services {
namespace {

using Kind = AppError::Kind;
using testing::EndpointRig;
using testing::failure_of;

constexpr std::string_view blueprint_json = R"({"id":"b1","name":"Launch","status":"active"})";
constexpr std::string_view task_json = R"({"id":"t1","name":"Write","status":"completed"})";

TEST(BlueprintEndpoints, ListAndDetailUseTheirPaths) {
  EndpointRig rig;
  rig.fake.on("GET", "/api/v1/o1/projects/p1/blueprints")
      .reply(200, "{\"data\":[" + std::string(blueprint_json) + "]}");
  rig.fake.on("GET", "/api/v1/o1/blueprints/b1").reply(200, "{\"data\":" + std::string(blueprint_json) + "}");

  const auto list = list_blueprints(*rig.client, "o1", "p1");
  ASSERT_EQ(list.data.size(), 1u);
  EXPECT_EQ(list.data[0].name, "Launch");
  EXPECT_EQ(get_blueprint(*rig.client, "o1", "b1").data.status, "active");
  EXPECT_EQ(rig.fake.requests()[0].header("Authorization"), "Bearer tok");
  EXPECT_TRUE(rig.logged("API listing blueprints: org=o1 project=p1"));
  EXPECT_TRUE(rig.logged("API fetching blueprint detail: org=o1 id=b1"));
}

TEST(BlueprintEndpoints, ListFilterAddsStatusAndLimitInThatOrder) {
  EndpointRig rig;
  rig.fake.on("GET", "/api/v1/o%2F1/projects/p1/blueprints").reply(200, R"({"data":[]})");
  struct Case {
    BlueprintListFilter filter;
    std::string query;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{.status = "active", .limit = 1}, "status=active&limit=1"},
      {{.limit = 0}, "limit=0"},
      {{.status = "a&b=c"}, "status=a%26b%3Dc"},
  };
  for (const Case& c : cases) list_blueprints(*rig.client, "o/1", "p1", c.filter);
  const auto requests = rig.fake.requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(requests[i].matched) << i;
    EXPECT_EQ(requests[i].query, cases[i].query) << i;
  }
}

TEST(BlueprintEndpoints, ActiveBlueprintLogsItsNameOrNone) {
  EndpointRig rig;
  rig.fake.on("GET", "/api/v1/o1/projects/p1/blueprints/active")
      .reply(200, R"({"user_tasks":[]})")
      .reply(200, "{\"active_blueprint\":" + std::string(blueprint_json) + ",\"user_tasks\":[" +
                      std::string(task_json) + "]}");

  EXPECT_FALSE(get_active_blueprint(*rig.client, "o1", "p1").active_blueprint);
  EXPECT_TRUE(rig.logged("API fetching active blueprint detail: org=o1 project=p1"));
  EXPECT_TRUE(rig.logged("API active blueprint detail: blueprint=none user_tasks=0"));
  EXPECT_EQ(get_active_blueprint(*rig.client, "o1", "p1").user_tasks.size(), 1u);
  EXPECT_TRUE(rig.logged("API active blueprint detail: blueprint=Launch user_tasks=1"));
}

TEST(BlueprintEndpoints, TransitionPostsTheStatusAndReturnsTheTask) {
  EndpointRig rig;
  rig.fake.on("POST", "/api/v1/o1/tasks/t1/transition").reply(200, "{\"data\":" + std::string(task_json) + "}");
  EXPECT_EQ(transition_task(*rig.client, "o1", "t1", "completed").status, "completed");
  const auto request = rig.only_request();
  EXPECT_EQ(request.body, R"({"status":"completed"})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_TRUE(rig.logged("API transitioning task: org=o1 id=t1 status=completed"));
}

TEST(BlueprintEndpoints, FailuresComeFromThePipeline) {
  EndpointRig rig;
  rig.fake.on("GET", "/api/v1/o1/blueprints/gone").reply_error(404, "Blueprint not found");
  const AppError error = failure_of([&] { get_blueprint(*rig.client, "o1", "gone"); });
  EXPECT_EQ(error.kind(), Kind::Api);
  EXPECT_EQ(error.detail(), "Blueprint not found");
  // Path arguments stay one segment each.
  rig.fake.on("GET", "/api/v1/o1/blueprints/a%2Fb").reply(200, "{\"data\":" + std::string(blueprint_json) + "}");
  EXPECT_EQ(get_blueprint(*rig.client, "o1", "a/b").data.id, "b1");
}

}  // namespace
}  // namespace vantrel::services
