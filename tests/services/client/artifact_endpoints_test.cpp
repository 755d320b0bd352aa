// The artifact context and search requests against the fake service.

#include "services/client/artifact_endpoints.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "endpoint_rig.hpp"

namespace vantrel::services {
namespace {

using Kind = AppError::Kind;
using testing::EndpointRig;
using testing::failure_of;

TEST(ArtifactEndpoints, ContextRequestBodyAndLogLines) {
  EndpointRig rig;
  rig.fake.on("POST", "/api/v1/o1/projects/p1/artifacts/context")
      .reply(200, R"({"results":[{"content":"c","source":{"artifact_id":"a","artifact_name":"Spec"}}]})");

  EXPECT_EQ(get_artifact_context(*rig.client, "o1", "p1", "héllo", std::nullopt).results.size(), 1u);
  EXPECT_EQ(rig.only_request().body, R"({"prompt":"héllo"})");
  EXPECT_TRUE(rig.logged("API fetching artifact context: org=o1 project=p1 prompt_len=6 limit=None"));
  EXPECT_TRUE(rig.logged("API artifact context received: 1 results"));

  rig.fake.clear_requests();
  get_artifact_context(*rig.client, "o1", "p1", "p", 5);
  EXPECT_EQ(rig.only_request().body, R"({"prompt":"p","limit":5})");
  EXPECT_TRUE(rig.logged("API fetching artifact context: org=o1 project=p1 prompt_len=1 limit=Some(5)"));
}

TEST(ArtifactEndpoints, SearchPassesTheBodyAndAnswerThrough) {
  EndpointRig rig;
  rig.fake.on("POST", "/api/v1/o1/artifacts/search").reply(200, R"({"results":[{"id":"a"}],"total":1})");
  const nlohmann::json body = {{"query", "auth"}, {"limit", 3}, {"scope", "project"}};
  const nlohmann::json answer = search_artifacts(*rig.client, "o1", body);
  EXPECT_EQ(answer["total"], 1);
  EXPECT_EQ(rig.only_request().body, R"({"limit":3,"query":"auth","scope":"project"})");
  EXPECT_TRUE(rig.logged("API artifact search: org=o1"));
}

}  // namespace
}  // namespace vantrel::services
