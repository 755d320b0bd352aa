// Feedback goes out through the crash reporter, and says so only when it was delivered.

#include <gtest/gtest.h>

#include "commands/feedback/feedback.hpp"
#include "runtime/lazy_runtime.hpp"
#include "services/crash/reporter.hpp"
#include "services/sign_in/sign_in_fixture.hpp"

namespace vantrel::commands::feedback {
namespace {

namespace crash = services::crash;

class FeedbackSend : public services::sign_in_test::SignInFixture {
 protected:
  void send(const std::string& text, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    printed.clear();
    CommandContext context{.runtime = runtime, .terminal = terminal, .connect = [this] {
                             return ServiceConnection{api, auth};
                           }};
    send_feedback(text, context, wait);
  }

  std::string failure(const std::string& text, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    try {
      send(text, wait);
    } catch (const AppError& error) {
      return error.message();
    }
    return "no error";
  }

  runtime::LazyRuntime runtime{{.io_threads = 1, .blocking_threads = 1}};
};

TEST_F(FeedbackSend, SignedInFeedbackCarriesTheAccountsAddress) {
  sign_in(7200);
  fake.on("GET", "/api/v1/auth/me")
      .reply(200, R"({"user":{"id":"u1","email":"ada@example.com","platform_role":"admin"}})");
  fake.on("POST", "/crash").reply(200, "{}");
  crash::Guard guard = crash::install({.endpoint = fake.url() + "/crash"});
  send("it breaks");
  EXPECT_EQ(printed,
            "Sending feedback...\n\nFeedback sent!\n\nFrom: ada@example.com\n\nThank you for your feedback!\n");
  const auto events = fake.requests("POST", "/crash");
  ASSERT_EQ(events.size(), 1u);
  const auto event = events[0].json();
  EXPECT_EQ(event["message"]["formatted"], "[Feedback] it breaks");
  EXPECT_EQ(event["level"], "info");
  EXPECT_EQ(event["tags"]["type"], "user_feedback");
  EXPECT_EQ(event["user"]["email"], "ada@example.com");
}

TEST_F(FeedbackSend, AnonymousWhenTheAccountCannotBeRead) {
  sign_in(7200);
  fake.on("GET", "/api/v1/auth/me").reply_error(500, "down");
  fake.on("POST", "/crash").reply(200, "{}");
  crash::Guard guard = crash::install({.endpoint = fake.url() + "/crash"});
  send("");
  EXPECT_EQ(printed,
            "Sending feedback...\n\nFeedback sent!\n\nFrom: anonymous\nTip: run `vantrel auth login` to attach your "
            "identity.\n\nThank you for your feedback!\n");
  EXPECT_EQ(fake.requests("POST", "/crash")[0].json()["message"]["formatted"], "[Feedback] ");
}

TEST_F(FeedbackSend, NothingDeliveredIsNotReportedAsSent) {
  EXPECT_EQ(failure("x"), "Could not send feedback: no error-tracking endpoint is configured");
  EXPECT_EQ(printed.find("Feedback sent!"), std::string::npos);

  fake.on("POST", "/crash").reply(500, "{}");
  {
    crash::Guard guard = crash::install({.endpoint = fake.url() + "/crash"});
    EXPECT_EQ(failure("x"), "Could not send feedback: the error-tracking service did not accept it");
  }
  fake.on("POST", "/crash").reply(200, "{}").delay(std::chrono::seconds(5));
  {
    crash::Guard guard =
        crash::install({.endpoint = fake.url() + "/crash", .shutdown_timeout = std::chrono::milliseconds(10)});
    EXPECT_EQ(failure("x", std::chrono::milliseconds(200)),
              "Could not send feedback: the error-tracking service did not answer in time");
  }
  EXPECT_EQ(printed.find("Feedback sent!"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::commands::feedback
