#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "errors/app_error.hpp"
#include "services/crash/reporter.hpp"
#include "services/crash/terminate_handler.hpp"
#include "support/fake_service.hpp"

namespace vantrel::services::crash {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// What the endpoint received. Shared with the sender, which may run after the test's reporter
// is gone.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> bodies;
  bool block = false;  // holds every delivery until released
  bool fail = false;

  std::vector<Json> events() {
    std::lock_guard lock(mutex);
    std::vector<Json> parsed;
    for (const auto& body : bodies) parsed.push_back(Json::parse(body));
    return parsed;
  }
  void set_failing(bool failing) {
    std::lock_guard lock(mutex);
    fail = failing;
  }
  void release() {
    std::lock_guard lock(mutex);
    block = false;
    arrived.notify_all();
  }
};

EventSender sender_into(std::shared_ptr<Inbox> inbox) {
  return [inbox](const std::string& endpoint, const std::string& body) {
    std::unique_lock lock(inbox->mutex);
    inbox->arrived.wait(lock, [&] { return !inbox->block; });
    if (inbox->fail) throw std::runtime_error("endpoint down");
    inbox->bodies.push_back(body);
  };
}

ReporterSettings settings() {
  return {.endpoint = "http://127.0.0.1:9/crash", .release = "vantrel@0.2.3", .environment = "staging"};
}

TEST(CrashReporter, AnErrorEventCarriesReleaseEnvironmentKindAndMessage) {
  auto inbox = std::make_shared<Inbox>();
  Guard guard = install(settings(), sender_into(inbox));
  ASSERT_TRUE(enabled());

  capture_error(AppError::not_implemented("vantrel members list is not available yet"));
  ASSERT_TRUE(flush(2s));

  const auto events = inbox->events();
  ASSERT_EQ(events.size(), 1u);
  const Json& event = events[0];
  EXPECT_EQ(event["release"], "vantrel@0.2.3");
  EXPECT_EQ(event["environment"], "staging");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
  ASSERT_EQ(event["exception"]["values"].size(), 1u);
  EXPECT_EQ(event["exception"]["values"][0]["type"], "NotImplemented");
  EXPECT_EQ(event["exception"]["values"][0]["value"], "vantrel members list is not available yet");
  EXPECT_FALSE(event["stacktrace"]["frames"].empty());
}

TEST(CrashReporter, EventsCarryNothingThatIdentifiesTheUser) {
  auto inbox = std::make_shared<Inbox>();
  Guard guard = install(settings(), sender_into(inbox));
  try {
    try {
      throw std::runtime_error("proxy http://proxyuser:proxypw@proxy.test:3128 refused");
    } catch (...) {
      std::throw_with_nested(AppError::network(
          "error sending request for url (https://ada:hunter2@api.test/api/v1/me): connection refused"));
    }
  } catch (const AppError& error) {
    capture_error(error);
  }
  capture_message("see https://ada:hunter2@api.test", Level::Error);
  ASSERT_TRUE(flush(2s));

  ASSERT_EQ(inbox->bodies.size(), 2u);
  for (const std::string& body : inbox->bodies) {
    EXPECT_EQ(body.find("hunter2"), std::string::npos) << body;
    EXPECT_EQ(body.find("proxypw"), std::string::npos) << body;
  }
  const Json event = inbox->events().at(0);
  EXPECT_EQ(event["exception"]["values"][1]["value"],
            "Network error: error sending request for url (https://api.test/api/v1/me): connection refused");
  EXPECT_FALSE(event.contains("user"));
  EXPECT_FALSE(event.contains("server_name"));
  char host[256] = {0};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(inbox->bodies.at(0).find(std::string("\"") + host + "\""), std::string::npos);
  for (const auto& frame : event["stacktrace"]["frames"]) {
    EXPECT_EQ(frame["package"].get<std::string>().find('/'), std::string::npos) << frame;
  }
}

TEST(CrashReporter, CausesFollowTheErrorFromTheRootCauseUp) {
  auto inbox = std::make_shared<Inbox>();
  Guard guard = install(settings(), sender_into(inbox));
  try {
    try {
      throw std::runtime_error("disk full");
    } catch (...) {
      std::throw_with_nested(AppError::io("failed to write the token vault"));
    }
  } catch (const AppError& error) {
    EXPECT_EQ(exception_chain(error),
              (std::vector<ExceptionInfo>{{"Io", error.message()}, {"std::runtime_error", "disk full"}}));
    capture_error(error);
  }
  ASSERT_TRUE(flush(2s));

  const Json values = inbox->events().at(0)["exception"]["values"];
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0]["value"], "disk full");
  EXPECT_EQ(values[1]["type"], "Io");
}

TEST(CrashReporter, ScopeTagsReachLaterEventsAndEventTagsWin) {
  auto inbox = std::make_shared<Inbox>();
  Guard guard = install(settings(), sender_into(inbox));
  capture_message("before", Level::Warning);
  set_scope_tags("acme", "web");
  capture_message("after", Level::Fatal, {{"project", "override"}});
  ASSERT_TRUE(flush(2s));

  const auto events = inbox->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0]["tags"].empty());
  EXPECT_EQ(events[0]["message"]["formatted"], "before");
  EXPECT_EQ(events[0]["level"], "warning");
  EXPECT_EQ(events[1]["tags"], (Json{{"org", "acme"}, {"project", "override"}}));
  EXPECT_EQ(events[1]["level"], "fatal");
}

TEST(CrashReporter, FeedbackIsAnInfoEventWithTheSendersAddress) {
  auto inbox = std::make_shared<Inbox>();
  Guard guard = install(settings(), sender_into(inbox));
  send_feedback("love it", "dev@example.test");
  send_feedback("");
  ASSERT_TRUE(flush(2s));

  const auto events = inbox->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["message"]["formatted"], "[Feedback] love it");
  EXPECT_EQ(events[0]["level"], "info");
  EXPECT_EQ(events[0]["tags"], (Json{{"type", "user_feedback"}}));
  EXPECT_EQ(events[0]["user"], (Json{{"email", "dev@example.test"}}));
  EXPECT_EQ(events[1]["message"]["formatted"], "[Feedback] ");
  EXPECT_FALSE(events[1].contains("user"));
}

TEST(CrashReporter, WithoutAnEndpointNothingIsInstalledOrSent) {
  auto inbox = std::make_shared<Inbox>();
  ReporterSettings off = settings();
  off.endpoint.clear();
  Guard guard = install(off, sender_into(inbox));
  EXPECT_FALSE(guard.active());
  EXPECT_FALSE(enabled());
  capture_error(AppError::other("x"));
  send_feedback("y");
  EXPECT_TRUE(flush(10ms));
  EXPECT_TRUE(inbox->events().empty());
}

TEST(CrashReporter, ReleasingTheGuardDeliversQueuedEventsAndUninstalls) {
  auto inbox = std::make_shared<Inbox>();
  {
    Guard guard = install(settings(), sender_into(inbox));
    capture_message("last words", Level::Error);
  }
  EXPECT_EQ(inbox->events().size(), 1u);
  EXPECT_FALSE(enabled());
}

TEST(CrashReporter, FlushGivesUpAfterItsTimeLimitWhenDeliveryHangs) {
  auto inbox = std::make_shared<Inbox>();
  inbox->block = true;
  Reporter reporter({.endpoint = "http://127.0.0.1:9/", .shutdown_timeout = 20ms}, sender_into(inbox));
  reporter.capture({.message = "stuck"});
  EXPECT_FALSE(reporter.flush(20ms));
  inbox->release();
  EXPECT_TRUE(reporter.flush(2s));
  EXPECT_EQ(inbox->events().size(), 1u);
}

TEST(CrashReporter, AFailedDeliveryIsDroppedAndTheNextOneStillGoes) {
  auto inbox = std::make_shared<Inbox>();
  Reporter reporter({.endpoint = "http://127.0.0.1:9/"}, sender_into(inbox));
  inbox->set_failing(true);
  reporter.capture({.message = "lost"});
  ASSERT_TRUE(reporter.flush(2s));
  inbox->set_failing(false);
  reporter.capture({.message = "sent"});
  ASSERT_TRUE(reporter.flush(2s));
  const auto events = inbox->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["message"]["formatted"], "sent");
}

TEST(CrashReporter, EventsBeyondTheQueueLimitAreDropped) {
  auto inbox = std::make_shared<Inbox>();
  inbox->block = true;
  Reporter reporter({.endpoint = "http://127.0.0.1:9/", .queue_limit = 2}, sender_into(inbox));
  reporter.capture({.message = "1"});
  // The first is taken by the delivery thread (or still waiting); either way at most three fit.
  for (int i = 2; i <= 6; ++i) reporter.capture({.message = std::to_string(i)});
  inbox->release();
  ASSERT_TRUE(reporter.flush(2s));
  const auto count = inbox->events().size();
  EXPECT_GE(count, 2u);
  EXPECT_LE(count, 3u);
}

TEST(CrashReporter, PostsEachEventAsJsonToTheEndpoint) {
  vantrel::testing::FakeService endpoint;
  endpoint.on("POST", "/api/1/store").reply(200, "{}");
  endpoint.on("POST", "/down").reply(503, "");
  {
    Guard guard =
        install({.endpoint = endpoint.url() + "/api/1/store", .release = "vantrel@0.2.3", .environment = "staging"});
    capture_error(AppError::other("it broke"));
    ASSERT_TRUE(flush(5s));
  }
  ASSERT_EQ(endpoint.count("POST", "/api/1/store"), 1u);
  const auto request = endpoint.requests("POST", "/api/1/store").at(0);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.json()["environment"], "staging");
  EXPECT_EQ(request.json()["exception"]["values"][0]["value"], "it broke");

  // An endpoint that refuses costs the event, nothing more.
  Guard guard = install({.endpoint = endpoint.url() + "/down"});
  capture_message("lost", Level::Error);
  EXPECT_TRUE(flush(5s));
  EXPECT_EQ(endpoint.count("POST", "/down"), 1u);
}

TEST(CrashReporterDeathTest, AnUncaughtExceptionIsReportedAsFatalBeforeTheProcessAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying child runs this test again from the top in a new process; it learns the file
  // from the environment that it inherits.
  constexpr const char* file_variable = "VANTREL_TEST_CRASH_DELIVERY";
  if (std::getenv(file_variable) == nullptr) {
    const auto file = std::filesystem::temp_directory_path() / ("vantrel-crash-" + std::to_string(getpid()));
    setenv(file_variable, file.c_str(), 1);
  }
  const std::filesystem::path delivered = std::getenv(file_variable);
  std::filesystem::remove(delivered);
  EXPECT_DEATH(
      {
        Guard guard = install(
            settings(), [delivered](const std::string&, const std::string& body) { std::ofstream(delivered) << body; });
        install_terminate_handler(std::chrono::seconds(2));
        std::thread([] { throw std::runtime_error("worker blew up"); }).join();
      },
      "worker blew up");

  std::ifstream in(delivered);
  ASSERT_TRUE(in.good()) << "no report was delivered before the abort";
  const Json event = Json::parse(in);
  std::filesystem::remove(delivered);
  unsetenv(file_variable);
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["release"], "vantrel@0.2.3");
  EXPECT_EQ(event["exception"]["values"][0]["type"], "std::runtime_error");
  EXPECT_EQ(event["exception"]["values"][0]["value"], "worker blew up");
}

}  // namespace
}  // namespace vantrel::services::crash
