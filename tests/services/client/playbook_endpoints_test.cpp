// The playbooks-for-stacks request: its repeated query pairs, its own status check and decoding.

#include "services/client/playbook_endpoints.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "endpoint_rig.hpp"
#include "services/client/resource_endpoints.hpp"

namespace vantrel::services {
namespace {

using Kind = AppError::Kind;
using testing::EndpointRig;
using testing::failure_of;

TEST(PlaybookEndpoints, StacksGoOutAsRepeatedPairs) {
  EndpointRig rig;
  rig.fake.on("GET", "/api/v1/o1/playbooks/for_stacks")
      .reply(200, R"({"data":[{"id":"p","name":"rails","owner_type":"platform","conventions":[
                   {"id":"c","category":"style","key":"k","value":"v"}]}],"meta":{}})");

  const std::vector<std::string> stacks = {"a", "b"};
  const auto playbooks = get_playbooks_for_stacks(*rig.client, "o1", stacks);
  ASSERT_EQ(playbooks.size(), 1u);
  EXPECT_EQ(playbooks[0].conventions.at(0).key, "k");
  const auto request = rig.only_request();
  EXPECT_EQ(request.target, "/api/v1/o1/playbooks/for_stacks?stacks%5B%5D=a&stacks%5B%5D=b");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_TRUE(rig.logged(R"(API fetching playbooks for stacks: org=o1 stacks=["a", "b"])"));
  EXPECT_TRUE(rig.logged("API fetched 1 playbooks successfully"));

  rig.fake.clear_requests();
  const std::vector<std::string> odd = {"c++ & \"more\""};
  get_playbooks_for_stacks(*rig.client, "o1", odd);
  EXPECT_EQ(rig.only_request().target, "/api/v1/o1/playbooks/for_stacks?stacks%5B%5D=c%2B%2B+%26+%22more%22");
  EXPECT_TRUE(rig.logged(R"(API fetching playbooks for stacks: org=o1 stacks=["c++ & \"more\""])"));

  rig.fake.clear_requests();
  get_playbooks_for_stacks(*rig.client, "o1", {});
  EXPECT_EQ(rig.only_request().target, "/api/v1/o1/playbooks/for_stacks");
}

TEST(PlaybookEndpoints, ABadEnvelopeIsANetworkFailureUnlikeThePipelinesDecodeError) {
  constexpr std::string_view bad_envelope = R"({"data":{"id":"p"}})";
  EndpointRig rig;
  rig.fake.on("GET", "/api/v1/o1/playbooks/for_stacks").reply(200, std::string(bad_envelope));
  rig.fake.on("GET", "/api/v1/resources").reply(200, std::string(bad_envelope));

  const AppError playbook_error = failure_of([&] { get_playbooks_for_stacks(*rig.client, "o1", {}); });
  EXPECT_EQ(playbook_error.kind(), Kind::Network);
  EXPECT_EQ(playbook_error.detail().rfind("error decoding response body: invalid type: map, expected a sequence", 0),
            0u)
      << playbook_error.detail();
  EXPECT_EQ(rig.log->size(), 1u);  // only the line before sending: the body is not quoted

  const AppError resource_error = failure_of([&] { list_resources(*rig.client, {}); });
  EXPECT_EQ(resource_error.kind(), Kind::Other);
  EXPECT_EQ(resource_error.detail().rfind("Failed to decode API response: invalid type: map, expected a sequence", 0),
            0u)
      << resource_error.detail();
}

TEST(PlaybookEndpoints, ErrorStatusesAreLoggedAndMapped) {
  EndpointRig rig;
  rig.fake.on("GET", "/api/v1/o1/playbooks/for_stacks").reply_error(404, "no such org").reply(599, "");
  const AppError not_found = failure_of([&] { get_playbooks_for_stacks(*rig.client, "o1", {}); });
  EXPECT_EQ(not_found.kind(), Kind::Api);
  EXPECT_EQ(not_found.detail(), "no such org");
  EXPECT_TRUE(rig.logged("ERROR [API] playbook fetch failed: status=404 Not Found"));

  EXPECT_EQ(failure_of([&] { get_playbooks_for_stacks(*rig.client, "o1", {}); }).kind(), Kind::ServerUnavailable);
  EXPECT_TRUE(rig.logged("ERROR [API] playbook fetch failed: status=599 <unknown status code>"));
}

TEST(PlaybookEndpoints, AnAnswerThatNeverComesIsANetworkFailure) {
  EndpointRig rig;
  rig.fake.on("GET", "/api/v1/o1/playbooks/for_stacks").drop_connection();
  EXPECT_EQ(failure_of([&] { get_playbooks_for_stacks(*rig.client, "o1", {}); }).kind(), Kind::Network);
}

}  // namespace
}  // namespace vantrel::services
