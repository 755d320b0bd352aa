// The share dialog's request against the fake service: the body, the outcomes as notices, the
// link handed over for the clipboard, and a service that accepts and never answers.

#include "tui/interface/share_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "errors/app_error.hpp"
#include "json/date_time.hpp"
#include "services/client/api_client.hpp"
#include "services/client/session_endpoints.hpp"
#include "support/captured_debug_log.hpp"
#include "support/fake_service.hpp"
#include "support/temp_env.hpp"

namespace vantrel::tui {
namespace {

using namespace std::chrono_literals;

constexpr const char* shares_path = "/api/v1/o1/sessions/s1/shares";

// The order of the members matters: the client's initialiser asks the fake service for its URL, so
// `fake` is declared before `client`.
class ShareTask : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::FakeService fake;
  runtime::Runtime rt{{.io_threads = 1, .blocking_threads = 2}};
  std::shared_ptr<services::ApiClient> client = [this] {
    services::ApiClientOptions options;
    options.base_url = fake.url();
    // Longer than the 20 s that outcome() waits, so a request left unanswered cannot turn into a
    // timeout failure while a test is still looking at the notice.
    options.request_timeout = 60s;
    return services::ApiClient::create(std::move(options));
  }();
  std::shared_ptr<NoticeCell> notice = std::make_shared<NoticeCell>();

  ShareTarget target() const {
    return ShareTarget{.client = client, .org_id = "o1", .service_session_id = "s1", .web_base_url = "http://web.test"};
  }
  // The notice once it is no longer `from`.
  std::optional<Notice> outcome(const std::string& from = "Creating share link...") {
    // The request ends on the runtime's threads, so the notice is polled every 5 ms. An empty cell
    // counts as not finished yet.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::optional<Notice> value = notice->read();
      if (value && value->message.text != from) return value;
      std::this_thread::sleep_for(5ms);
    }
    // An empty result means that 20 s passed without a change; the callers assert on it before
    // they read the notice.
    return std::nullopt;
  }
  // Runs before the members are destroyed, so the runtime stops while the service, the client and
  // the notice still exist.
  void TearDown() override { rt.stop(); }
};

TEST_F(ShareTask, TheDialogsDefaultsAndTheOutcomes) {
  testing::CapturedDebugLog log;
  fake.on("POST", shares_path)
      .reply(201, R"({"data":{"id":"sh1","access_level":"summary","share_token":"t","share_url":"/s/abc"}})")
      .reply(201, R"({"data":{"id":"sh2","access_level":"full","share_token":"t"}})");
  // Through the App with the default choices: summary, 7 days ahead, +00:00.
  App app;
  app.notice = notice;
  app.share_context = share_context(rt, target());
  app.share_expiry = 1;
  // Taken before the request is made, so the expiry is at least seven days after it.
  const auto before = std::chrono::system_clock::now();
  app.share_session();
  const std::optional<Notice> copied = outcome();
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->message.text, "Share link copied: http://web.test/s/abc");
  EXPECT_EQ(copied->clipboard, "http://web.test/s/abc");
  // Moves the link on from the notice to the App's clipboard queue, which must then hold one
  // entry.
  app.take_notice_clipboard();
  ASSERT_EQ(app.clipboard_out.size(), 1u);
  const auto sent = fake.requests("POST", shares_path);
  ASSERT_EQ(sent.size(), 1u);
  const nlohmann::json body = sent[0].json();
  // Two fields and no more: the access level and the expiry.
  EXPECT_EQ(body.size(), 2u) << body.dump();
  EXPECT_EQ(body["access_level"], "summary");
  const std::string expires = body["expires_at"];
  EXPECT_TRUE(expires.ends_with("+00:00")) << expires;
  const json::DateTimeParse parsed = json::parse_rfc3339(expires);
  ASSERT_TRUE(parsed.ok()) << expires;
  const auto ahead = parsed.value.seconds - std::chrono::floor<std::chrono::seconds>(before);
  // Seven days are 604,800 s. One second less is allowed for rounding, and up to 60 s more for a
  // slow run.
  EXPECT_GE(ahead, 604'799s);
  EXPECT_LE(ahead, 604'860s);
  EXPECT_TRUE(log.has_line("API", "creating share: session=s1 access_level=summary"));
  // "never" and full: no expires_at; an answer without share_url copies nothing.
  notice->replace(Notice{{"Creating share link...", {}}, std::nullopt});
  create_share(rt, "full", std::nullopt, target(), notice);
  // Waits for the second request only because the notice was set back to the pending text; the
  // earlier "Share link copied" text would have been returned at once.
  const std::optional<Notice> created = outcome();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->message.text, "Share created — link available in the dashboard");
  EXPECT_FALSE(created->clipboard);
  // Compares the whole body, so an `expires_at` sent as null would fail too.
  EXPECT_EQ(fake.requests("POST", shares_path).at(1).json(), (nlohmann::json{{"access_level", "full"}}));
}

TEST_F(ShareTask, AFailureBecomesTheNoticeWithTheErrorsText) {
  fake.on("POST", shares_path).reply_error(403, "not allowed to share");
  std::string expected;
  try {
    // The same request made directly gives the error's own text, so the test does not repeat its
    // wording.
    services::create_share(*client, "o1", "s1", {.access_level = "summary"});
  } catch (const AppError& error) {
    expected = std::string("Share failed: ") + error.what();
  }
  // Catches the case in which the direct call did not throw, which would leave nothing to compare
  // with.
  ASSERT_FALSE(expected.empty());
  create_share(rt, "summary", std::nullopt, target(), notice);
  // No pending text was put into the notice here, so the first text that is not empty is the
  // outcome.
  const std::optional<Notice> failed = outcome("");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message.text, expected);
  EXPECT_FALSE(failed->clipboard);
}

TEST_F(ShareTask, AServiceThatNeverAnswersHoldsNothingUp) {
  // The delay outlasts the client's 60 s timeout as well, so within this test only stopping the
  // service ends the requests.
  fake.on("POST", shares_path).reply(201, "{}").delay(600s);
  notice->replace(Notice{{"Creating share link...", {}}, std::nullopt});
  // Returns at once; the notice stays until the request ends.
  create_share(rt, "summary", std::nullopt, target(), notice);
  create_share(rt, "transcript", std::nullopt, target(), notice);
  // Gives both requests up to 20 × 50 ms = 1 s to arrive and goes on as soon as they have.
  for (int i = 0; i < 20 && fake.requests("POST", shares_path).size() < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fake.requests("POST", shares_path).size(), 2u);
  EXPECT_EQ(notice->read()->message.text, "Creating share link...");
  // The service going away ends both requests as failures.
  fake.stop();
  // Returns at the first of the two failures; both begin alike, so it does not matter which
  // request ends first.
  const std::optional<Notice> failed = outcome();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->message.text.starts_with("Share failed: ")) << failed->message.text;
}

}  // namespace
}  // namespace vantrel::tui
