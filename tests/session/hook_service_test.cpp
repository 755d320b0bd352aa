/*
 * Drives a running HookService with HTTP requests to its own port and checks which are refused,
 * what reaches the handler, how a reply comes back and how a request in progress ends when the
 * service is dropped. The fixture holds the runtime, the service and the recorded events; start
 * installs a handler that appends to them, and the mutex guards them on both sides. Tests that
 * need another handler or client_owner pass their own HookServiceParts instead. The last test
 * calls hook_secret_matches directly, without a service.
 */
#include "session/hook_service.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "errors/app_error.hpp"
#include "runtime/runtime.hpp"
#include "support/http_client.hpp"

namespace vantrel::session {
namespace {

using namespace std::chrono_literals;
using runtime::HttpHeaders;
using testing::http_exchange_raw;
using testing::http_request;
using types::api::HookEventRequest;
using types::api::HookReply;

HttpHeaders json_with_secret(std::string secret) {
  return {{"Content-Type", "application/json"}, {"X-Hook-Secret", std::move(secret)}};
}

class HookServiceTest : public ::testing::Test {
 protected:
  // Starts a service whose handler records the events and answers with `reply`.
  void start(std::optional<HookReply> reply = std::nullopt) {
    HookServiceParts parts;
    // reply is captured by value because the handler outlives this call. With no reply set, the
    // request is still answered with 200, but without a Content-Type, as the endpoint table
    // checks.
    parts.handle_event = [this, reply](HookEventRequest event,
                                       std::shared_ptr<HookServiceState>) -> runtime::Task<std::optional<HookReply>> {
      // There is no co_await while the lock is held, so the coroutine cannot be suspended with the
      // mutex taken.
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
      co_return reply;
    };
    hooks = HookService::start(rt, std::move(parts));
  }

  std::size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }

  runtime::Runtime rt;
  // Declared after rt and therefore destroyed before it, so the runtime outlives the service
  // started on it.
  std::unique_ptr<HookService> hooks;
  std::mutex mutex;
  std::vector<HookEventRequest> events;
};

TEST_F(HookServiceTest, AnswersTheEndpointTable) {
  start();
  const std::string secret = hooks->secret();
  std::string wrong_character = secret;
  // The replacement is chosen to differ from whatever character stands there, since the secret
  // changes from service to service. The length stays right and exactly one character is wrong.
  wrong_character[17] = wrong_character[17] == 'a' ? 'b' : 'a';
  std::string non_ascii = secret;
  // A byte outside ASCII must lead to the same 401 as any other mismatch, not to an error about
  // the header.
  non_ascii[5] = '\xC3';
  const std::string valid = R"(["Stop",{}])";
  // One byte over 2 MiB, 2097153 in all. The table sends it twice: without the secret it gets 401,
  // with the secret 413, so the secret is checked before the size.
  const std::string huge(2 * 1024 * 1024 + 1, ' ');
  // The rows also pin which status belongs to which defect once the secret is right: 415 for the
  // content type, 413 for the size, 400 for broken syntax and 422 for valid JSON without data.
  // Column 21 in the 422 message is the closing brace, as {"event_type":"Stop"} has 21 characters.
  struct Case {
    const char* what;
    std::string method;
    std::string target;
    HttpHeaders headers;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"no secret", "POST", "/hook", {{"Content-Type", "application/json"}}, valid, 401, "unauthorized"},
      {"one wrong character", "POST", "/hook", json_with_secret(wrong_character), valid, 401, "unauthorized"},
      {"one character more", "POST", "/hook", json_with_secret(secret + "0"), valid, 401, "unauthorized"},
      {"one character less", "POST", "/hook", json_with_secret(secret.substr(1)), valid, 401, "unauthorized"},
      {"a non-ASCII byte", "POST", "/hook", json_with_secret(non_ascii), valid, 401, "unauthorized"},
      {"malformed body, no secret", "POST", "/hook", {{"Content-Type", "application/json"}}, "{", 401, "unauthorized"},
      {"huge body, no secret", "POST", "/hook", {{"Content-Type", "application/json"}}, huge, 401, "unauthorized"},
      {"array form", "POST", "/hook", json_with_secret(secret), valid, 200, ""},
      {"object form", "POST", "/hook", json_with_secret(secret), R"({"event_type":"Stop","data":null})", 200, ""},
      {"secret header name in another case",
       "POST",
       "/hook",
       {{"content-type", "application/json"}, {"x-hook-secret", secret}},
       valid,
       200,
       ""},
      {"no data", "POST", "/hook", json_with_secret(secret), R"({"event_type":"Stop"})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `data` at line 1 column 21"},
      {"malformed JSON", "POST", "/hook", json_with_secret(secret), "{", 400, ""},
      {"text/plain",
       "POST",
       "/hook",
       {{"Content-Type", "text/plain"}, {"X-Hook-Secret", secret}},
       valid,
       415,
       "Expected request with `Content-Type: application/json`"},
      {"2 MiB + 1", "POST", "/hook", json_with_secret(secret), huge, 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"GET /hook", "GET", "/hook", json_with_secret(secret), "", 405, ""},
      {"POST /other", "POST", "/other", json_with_secret(secret), valid, 404, ""},
  };
  for (const auto& c : cases) {
    const auto response = http_request(hooks->port(), c.method, c.target, c.body, c.headers);
    EXPECT_EQ(response.status, c.status) << c.what;
    // For malformed JSON only the status is pinned, so the wording of that answer may change.
    if (c.status != 400) EXPECT_EQ(response.body, c.answer) << c.what;
    if (c.status == 200) EXPECT_FALSE(response.headers.contains("Content-Type")) << c.what;
  }
  std::lock_guard lock(mutex);
  // Only the three rows with status 200 reach the handler, in table order because each request is
  // finished before the next is sent. A data of null is accepted and kept as null, unlike a
  // missing data, which gives 422.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event_type, "Stop");
  EXPECT_EQ(events[0].data, nlohmann::json::object());
  EXPECT_TRUE(events[1].data.is_null());
}

TEST_F(HookServiceTest, AReplyIsSentAsJson) {
  // Members that are not set are left out of the JSON instead of being sent as null: the test that
  // drops the handle sets only reason and gets {"reason":"finished"}.
  start(HookReply{.decision = "block", .reason = "no"});
  const auto response = http_request(hooks->port(), "POST", "/hook", R"(["UserPromptSubmit",{"prompt":"p"}])",
                                     json_with_secret(hooks->secret()));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"decision":"block","reason":"no"})");
  EXPECT_EQ(response.headers.get("Content-Type"), "application/json");
}

TEST_F(HookServiceTest, TwoServicesDifferInPortAndSecret) {
  start();
  // Both services run at the same time on one runtime, so neither port nor secret may be shared.
  std::unique_ptr<HookService> other = HookService::start(rt);
  EXPECT_NE(hooks->port(), other->port());
  EXPECT_NE(hooks->secret(), other->secret());
  for (const auto* service : {hooks.get(), other.get()}) {
    const std::string& secret = service->secret();
    // The expected form is a version 4 UUID in lower case: 36 characters, dashes at 8, 13, 18 and
    // 23, and the version digit at index 14, right after the second dash.
    ASSERT_EQ(secret.size(), 36u);
    for (std::size_t i = 0; i < secret.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        EXPECT_EQ(secret[i], '-');
      } else {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(secret[i])) && !std::isupper(secret[i])) << secret;
      }
    }
    EXPECT_EQ(secret[14], '4') << secret;
  }
  // One service's secret opens only its own endpoint.
  EXPECT_EQ(http_request(other->port(), "POST", "/hook", "[\"Stop\",{}]", json_with_secret(hooks->secret())).status,
            401);
}

TEST_F(HookServiceTest, TheSecretIsCheckedBeforeAnyOfTheBodyIsRead) {
  start();
  // Only the head is sent, announcing a body that never comes: the refusal cannot wait for it.
  const std::string head =
      "POST /hook HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: "
      "100000000\r\nX-Hook-Secret: nope\r\n\r\n";
  // The announced 100000000 bytes are also far beyond the 2 MiB limit, yet the answer is 401 and
  // not 413: neither the length nor the body is looked at before the secret.
  const std::string answer = http_exchange_raw(hooks->port(), head, 5s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
  EXPECT_EQ(event_count(), 0u);
}

TEST_F(HookServiceTest, AnotherUsersConnectionIsClosedUnanswered) {
  HookServiceParts parts;
  parts.client_owner = [](const runtime::TcpEndpoint&, const runtime::TcpEndpoint&) -> std::optional<uid_t> {
    // Any uid but the test's own will do; it makes the connection look like that of a different
    // user.
    return ::getuid() + 1;
  };
  hooks = HookService::start(rt, std::move(parts));
  // Apart from its owner the request is a valid one, with the right secret and a body of exactly
  // 11 bytes, so the empty answer comes from the owner check.
  const std::string request =
      "POST /hook HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nX-Hook-Secret: " + hooks->secret() +
      "\r\nContent-Length: 11\r\n\r\n[\"Stop\",{}]";
  EXPECT_EQ(http_exchange_raw(hooks->port(), request, 5s), "");
}

TEST_F(HookServiceTest, ARequestInProgressFinishesWhenTheHandleIsDropped) {
  std::promise<void> entered;
  HookServiceParts parts;
  parts.handle_event = [&entered](HookEventRequest,
                                  std::shared_ptr<HookServiceState>) -> runtime::Task<std::optional<HookReply>> {
    // Tells the test that the request is inside the handler. A promise can be set only once, so
    // this handler serves a single request.
    entered.set_value();
    co_await runtime::sleep_for(300ms);
    co_return HookReply{.reason = "finished"};
  };
  hooks = HookService::start(rt, std::move(parts));
  // Port and secret are copied beforehand: the client thread must not touch hooks while it is
  // being reset, and the last request needs the port after the service is gone.
  const std::uint16_t port = hooks->port();
  auto answer = std::async(std::launch::async, [port, secret = hooks->secret()] {
    return http_request(port, "POST", "/hook", "[\"Stop\",{}]", json_with_secret(secret));
  });
  // Without this wait the reset could come before the request, which would then find no listener.
  entered.get_future().wait();
  hooks.reset();  // blocks until the request has its answer
  const auto response = answer.get();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"reason":"finished"})");
  // Stopped: nothing listens any more.
  EXPECT_THROW(http_request(port, "POST", "/hook", "[\"Stop\",{}]", json_with_secret("x")), testing::HttpClientError);
}

TEST_F(HookServiceTest, SettersStoreWhatTheyAreGiven) {
  start();
  // Names are matched with their case, so "Full" falls back to Structured. The order of the rows
  // matters: each fallback follows a row that set another mode, so Structured must really have
  // been stored and is not left over.
  struct Case {
    std::string text;
    CaptureMode mode;
  } cases[] = {{"full", CaptureMode::Full},
               {"Full", CaptureMode::Structured},
               {"minimal", CaptureMode::Minimal},
               {"", CaptureMode::Structured},
               {"structured", CaptureMode::Structured}};
  for (const auto& c : cases) {
    // Setter and getter of the capture mode are run through block_on because the test itself is no
    // coroutine; the session id below is set and read directly.
    rt.block_on(hooks->set_capture_mode(c.text));
    EXPECT_EQ(rt.block_on(hooks->capture_mode()), c.mode) << c.text;
  }
  EXPECT_EQ(hooks->service_session_id(), std::nullopt);
  hooks->set_service_session_id("first");
  hooks->set_service_session_id("second");
  EXPECT_EQ(hooks->service_session_id(), "second");
  // These names start with a capital and are not input for set_capture_mode: "Full" passed back in
  // would select Structured.
  EXPECT_EQ(capture_mode_name(CaptureMode::Full), "Full");
  EXPECT_EQ(capture_mode_name(CaptureMode::Structured), "Structured");
  EXPECT_EQ(capture_mode_name(CaptureMode::Minimal), "Minimal");
}

TEST(HookSecret, MatchesOnlyTheWholeSecret) {
  const std::string secret = "0123456789abcdef0123456789abcdef0123";
  // The wrong values differ in the first character, in the last one or only in length. A
  // comparison that stops at the shorter text, or skips either end, would let one of them through.
  struct Case {
    std::optional<std::string> header;
    bool matches;
  } cases[] = {
      {secret, true},
      {std::nullopt, false},
      {"", false},
      {secret + "4", false},
      {secret.substr(0, 35), false},
      {"1" + secret.substr(1), false},
      {secret.substr(0, 35) + "4", false},
      {secret.substr(0, 35) + "\x7f", false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> header;
    // The view points into c.header, which outlives the call. A missing header stays an empty
    // optional, which is a different case from a header with an empty value.
    if (c.header) header = *c.header;
    EXPECT_EQ(hook_secret_matches(secret, header), c.matches) << c.header.value_or("<none>");
  }
  EXPECT_TRUE(hook_secret_matches("a\tb", std::string_view("a\tb")));
  EXPECT_TRUE(hook_secret_matches("", std::string_view("")));
}

}  // namespace
}  // namespace vantrel::session
