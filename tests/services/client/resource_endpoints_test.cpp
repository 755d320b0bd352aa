// The resource requests against the fake service: the exact queries of both listings, the import body.

#include "services/client/resource_endpoints.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "endpoint_rig.hpp"

namespace vantrel::services {
namespace {

using Kind = AppError::Kind;
using testing::EndpointRig;
using testing::failure_of;
using types::resources::ResourceType;

constexpr std::string_view resource_json =
    R"({"id":"r","name":"n","slug":"s","resource_type":"skill","owner_type":"project",)"
    R"("ownership_mode":"standalone","status":"draft","category":"c"})";

TEST(ResourceEndpoints, QueriesOfTheTwoListings) {
  struct Case {
    ResourceFilter filter;
    bool effective;
    std::string target;
  };
  const ResourceFilter org_and_slug{"o1", std::nullopt, "my app", std::nullopt};
  ResourceFilter with_project = org_and_slug;
  with_project.project_id = "p1";
  const std::vector<ResourceType> two_types = {ResourceType::Agent, ResourceType::Skill};
  const Case cases[] = {
      {{}, false, "/api/v1/resources"},
      {{}, true, "/api/v1/resources/effective"},
      {org_and_slug, false, "/api/v1/resources?organization_id=o1&project_slug=my+app"},
      {with_project, false, "/api/v1/resources?organization_id=o1&project_id=p1"},
      {{"o 1&x", "p/1", std::nullopt, std::nullopt},
       false,
       "/api/v1/resources?organization_id=o+1%26x&project_id=p%2F1"},
      {{std::nullopt, std::nullopt, std::nullopt, two_types}, false, "/api/v1/resources"},
      {{std::nullopt, std::nullopt, std::nullopt, std::vector{ResourceType::Skill}},
       false,
       "/api/v1/resources?resource_type=skill"},
      {{std::nullopt, std::nullopt, std::nullopt, std::vector<ResourceType>{}}, false, "/api/v1/resources"},
      {{std::nullopt, std::nullopt, std::nullopt, two_types},
       true,
       "/api/v1/resources/effective?resource_types=agent,skill"},
      {{std::nullopt, std::nullopt, std::nullopt, std::vector<ResourceType>{}},
       true,
       "/api/v1/resources/effective?resource_types="},
      {{"o1", std::nullopt, "web", std::vector{ResourceType::Playbook, ResourceType::Rule}},
       true,
       "/api/v1/resources/effective?organization_id=o1&project_slug=web&resource_types=playbook,rule"},
  };
  for (const Case& c : cases) {
    EndpointRig rig;
    rig.fake.on("GET", "/api/v1/resources").reply(200, R"({"data":[]})");
    rig.fake.on("GET", "/api/v1/resources/effective").reply(200, R"({"data":[]})");
    if (c.effective) {
      EXPECT_TRUE(list_effective_resources(*rig.client, c.filter).empty());
    } else {
      EXPECT_TRUE(list_resources(*rig.client, c.filter).empty());
    }
    EXPECT_EQ(rig.only_request().target, c.target);
  }
}

TEST(ResourceEndpoints, SeveralTypesAreDroppedFromTheResourceListWithALogLine) {
  EndpointRig rig;
  rig.fake.on("GET", "/api/v1/resources").reply(200, "{\"data\":[" + std::string(resource_json) + "]}");
  const ResourceFilter filter{std::nullopt, std::nullopt, std::nullopt,
                              std::vector{ResourceType::Agent, ResourceType::Skill}};
  const auto resources = list_resources(*rig.client, filter);
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(resources[0].resource_type, ResourceType::Skill);
  EXPECT_TRUE(
      rig.logged("API list_resources: multi-type filter not supported by API, ignoring "
                 "resource_types=[Agent, Skill] (only single type supported)"));
}

TEST(ResourceEndpoints, ImportSendsItsBodyAndNeedsAJsonAnswer) {
  EndpointRig rig;
  rig.fake.on("POST", "/api/v1/o1/resources/import").reply(201, R"({"imported":1})").reply(200, "not json");
  import_resources(*rig.client, "o1", "reviewer", "# Reviewer\n");
  EXPECT_EQ(rig.only_request().body, R"({"content":"# Reviewer\n","import_level":"project","name":"reviewer"})");

  rig.fake.clear_requests();
  const AppError error = failure_of([&] { import_resources(*rig.client, "o1", "n", "c", std::string("ext-1")); });
  EXPECT_EQ(error.kind(), Kind::Other);
  EXPECT_EQ(rig.only_request().body,
            R"({"content":"c","import_level":"project","name":"n","project_external_id":"ext-1"})");
}

}  // namespace
}  // namespace vantrel::services
