#pragma once
// Test helper of the interface's tests: the fake service taking the end of session s1 of
// organisation o1, and a finalisation context for that session.
//
//   test::SessionEndService service;
//   run_with(session_finalizer(service.shutdown_context(home.home())));
//   ASSERT_EQ(service.ends().size(), 1u);
//   EXPECT_EQ(service.ends()[0]["close_reason"], "error");

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "services/client/api_client.hpp"
#include "session/shutdown_ops.hpp"
#include "support/fake_service.hpp"

namespace vantrel::tui::test {

class SessionEndService {
 public:
  SessionEndService() { fake.on("POST", end_path).reply(200, R"({"data":{"id":"s1"}})"); }

  // Organisation o1, session s1, a client of this service; git runs in `working_dir`.
  session::shutdown_ops::ShutdownContext shutdown_context(const std::filesystem::path& working_dir) const {
    session::shutdown_ops::ShutdownContext context;
    context.org_id = "o1";
    context.service_session_id = "s1";
    context.client = client();
    context.working_dir = working_dir;
    return context;
  }

  std::shared_ptr<services::ApiClient> client() const {
    return services::ApiClient::create(services::ApiClientOptions{.base_url = fake.url()});
  }

  // The bodies of the end requests received so far.
  std::vector<nlohmann::json> ends() const {
    std::vector<nlohmann::json> bodies;
    for (const auto& request : fake.requests("POST", end_path)) bodies.push_back(nlohmann::json::parse(request.body));
    return bodies;
  }

  const std::string end_path = "/api/v1/o1/sessions/s1/end";
  testing::FakeService fake;
};

}  // namespace vantrel::tui::test
