#pragma once
// A service client talking to the fake service, with a token and a captured debug log, for the
// endpoint tests.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/client/api_client.hpp"
#include "support/fake_service.hpp"

namespace vantrel::testing {}

namespace vantrel::services::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

struct EndpointRig {
  vantrel::testing::FakeService fake;
  // "COMPONENT message" per line.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<ApiClient> client;

  EndpointRig() {
    ApiClientOptions options;
    options.base_url = fake.url();
    options.debug_log = [log = log](std::string_view component, std::string_view message) {
      log->push_back(std::string(component) + " " + std::string(message));
    };
    client = ApiClient::create(std::move(options));
    client->set_token("tok");
  }

  // The only request the fake received.
  vantrel::testing::CapturedRequest only_request() const {
    auto requests = fake.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? vantrel::testing::CapturedRequest{} : requests.front();
  }

  bool logged(std::string_view line) const {
    for (const std::string& entry : *log) {
      if (entry == line) return true;
    }
    return false;
  }
};

// The AppError that the call throws; a failed check when it throws none.
inline AppError failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const AppError& error) {
    return error;
  }
  ADD_FAILURE() << "the call succeeded";
  return AppError::other("none");
}

}  // namespace vantrel::services::testing
