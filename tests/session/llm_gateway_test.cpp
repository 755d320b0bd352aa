// The model-API gateway end to end: a fake upstream, the gateway on the runtime, a test client,
// the gateway log and the records that reach the fake service.

#include "session/llm_gateway.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "errors/app_error.hpp"
#include "runtime/http_server.hpp"
#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "support/agent_rig.hpp"
#include "support/fake_service.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/temp_env.hpp"

namespace vantrel::session {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kRecordsPath = "/api/v1/org/observability/sessions/sess/gateway_requests";

std::string sse_event(const Json& data) {
  return "event: " + data["type"].get<std::string>() + "\ndata: " + data.dump() + "\n\n";
}

// Built outside the coroutines: g++ 12 cannot build braced JSON values inside one.
std::string echo_body(const runtime::HttpRequest& request) {
  return Json{{"target", request.target}, {"method", request.method}, {"size", request.body.size()}}.dump();
}
std::string start_event() {
  return sse_event({{"type", "message_start"},
                    {"message", {{"model", "m-stream"}, {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}});
}
std::string block_event(int index) {
  return sse_event({{"type", "content_block_delta"}, {"index", index}});
}
// A content event of about 32 KiB, so that a few hundred of them fill every buffer on the way.
std::string bulk_event(int index) {
  return sse_event({{"type", "content_block_delta"}, {"index", index}, {"pad", std::string(32 * 1024, 'p')}});
}
std::string overloaded_event() {
  return sse_event({{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}});
}
std::string ping_event() {
  return sse_event({{"type", "ping"}});
}
std::string delta_event() {
  return sse_event(
      {{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", {{"output_tokens", 250}}}});
}
runtime::HttpHeaders stream_headers() {
  return {{"Content-Type", "text/event-stream"}, {"request-id", "req_s"}};
}

// The model API as the gateway sees it: answers chosen by the request's "model".
class FakeUpstream {
 public:
  explicit FakeUpstream(runtime::Runtime& rt)
      : server_(rt, {.body_limit = 40 * 1024 * 1024, .stop_grace = std::chrono::milliseconds(300)}) {
    server_.stream_route("*", "/*", [this](const runtime::HttpRequest& request, runtime::ResponseStream& answer) {
      return serve(request, answer);
    });
    server_.start();
  }
  ~FakeUpstream() { server_.stop(); }

  std::string url() const { return server_.base_url(); }
  std::vector<runtime::HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  int chunks = 50;
  std::chrono::milliseconds pause{100};
  static constexpr int kShortChunks = 10;
  static constexpr int kBulkEvents = 300;
  std::atomic<bool> stream_done{false};
  std::atomic<bool> endless_ended{false};

 private:
  runtime::Task<void> serve(const runtime::HttpRequest& request, runtime::ResponseStream& answer) {
    {
      std::lock_guard lock(mutex_);
      runtime::HttpRequest kept = request;
      if (kept.body.size() > 1024) kept.body = "<" + std::to_string(request.body.size()) + " bytes>";
      requests_.push_back(std::move(kept));
    }
    if (request.path != "/v1/messages") {
      runtime::HttpResponse echo = runtime::HttpResponse::json(200, echo_body(request));
      echo.headers.add("X-Upstream", "yes");
      co_await answer.respond(echo);
      co_return;
    }
    const Json body = Json::parse(request.body, nullptr, false);
    std::string model;
    if (body.is_object() && body.contains("model") && body["model"].is_string())
      model = body["model"].get<std::string>();
    if (model == "overloaded") {
      const runtime::HttpResponse error = runtime::HttpResponse::json(
          529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
      co_await answer.respond(error);
    } else if (model == "huge-number") {
      const runtime::HttpResponse huge =
          runtime::HttpResponse::json(200, R"({"model":"m","usage":{"input_tokens":1e400}})");
      co_await answer.respond(huge);
    } else if (model == "text") {
      runtime::HttpResponse text = runtime::HttpResponse::text(200, std::string("plain words \xff"));
      text.headers.set("Content-Type", "text/plain");
      co_await answer.respond(text);
    } else if (model == "silent") {
      co_await runtime::sleep_for(30s);
    } else if (model == "sse" || model == "idle" || model == "endless") {
      co_await stream(model, answer, chunks, pause);
    } else if (model == "cut") {
      // The model API's connection breaks off mid-answer.
      co_await answer.start(200, stream_headers());
      co_await answer.write(start_event());
      co_await answer.write(block_event(1));
      answer.abort();
    } else if (model == "sse-error") {
      // An overload reported after the answer has begun: an error event under status 200.
      co_await answer.start(200, stream_headers());
      co_await answer.write(start_event());
      co_await answer.write(overloaded_event());
    } else if (model == "sse-short") {
      co_await stream(model, answer, kShortChunks, std::chrono::milliseconds(20));
    } else if (model == "bulk") {
      co_await answer.start(200, stream_headers());
      co_await answer.write(start_event());
      for (int i = 1; i <= kBulkEvents; ++i) {
        if (!co_await answer.write(bulk_event(i))) co_return;
      }
      co_await answer.write(delta_event());
    } else {
      runtime::HttpResponse ok = runtime::HttpResponse::json(
          200, R"({"model":"m-answer","stop_reason":"end_turn","usage":{"input_tokens":7,"output_tokens":3}})");
      ok.headers.add("request-id", "req_1");
      co_await answer.respond(ok);
    }
  }

  runtime::Task<void> stream(const std::string& model, runtime::ResponseStream& answer, int chunks,
                             std::chrono::milliseconds pause) {
    co_await answer.start(200, stream_headers());
    co_await answer.write(start_event());
    if (model == "idle") {
      co_await runtime::sleep_for(30s);
      co_return;
    }
    if (model == "endless") {
      const std::string ping = ping_event();
      while (co_await answer.write(ping)) co_await runtime::sleep_for(std::chrono::milliseconds(20));
      endless_ended = true;
      co_return;
    }
    for (int i = 1; i < chunks - 1; ++i) {
      co_await runtime::sleep_for(pause);
      co_await answer.write(block_event(i));
    }
    co_await runtime::sleep_for(pause);
    stream_done = true;
    co_await answer.write(delta_event());
  }

  runtime::HttpServer server_;
  mutable std::mutex mutex_;
  std::vector<runtime::HttpRequest> requests_;
};

struct GatewayRig {
  explicit GatewayRig(bool capture = false, GatewayTuning tuning = {}) : upstream(rt) {
    service.on("POST", kRecordsPath).reply(200, R"({"accepted":1})");
    auto client = services::ApiClient::create({.base_url = service.url(), .request_timeout = 2s});
    client->set_token("service-token");
    tuning.upload_interval = 1h;
    tuning.warn = [this](std::string_view line) {
      std::lock_guard lock(warnings_mutex);
      warnings.emplace_back(line);
    };
    gateway = std::make_unique<LlmGateway>(rt, LlmGatewayConfig{upstream.url(), 0, capture}, tuning);
    gateway->set_upload_context({"org", "sess", client});
    gateway->start();
    port = *gateway->bound_port();
  }
  ~GatewayRig() {
    rt.block_on(gateway->shutdown());
    gateway.reset();
  }

  std::string log_text() const {
    gateway->flush_log();
    return testing::read_file(home.home() / ".vantrel/logs/gateway-latest.log");
  }

  // The records uploaded once the gateway has shut down.
  Json records() {
    rt.block_on(gateway->shutdown());
    Json all = Json::array();
    for (const auto& request : service.requests("POST", kRecordsPath)) {
      const Json body = request.json();
      for (const auto& record : body["requests"]) all.push_back(record);
    }
    return all;
  }

  testing::TempHome home;
  testing::FakeService service;
  runtime::Runtime rt;
  FakeUpstream upstream;
  std::unique_ptr<LlmGateway> gateway;
  std::uint16_t port = 0;
  std::mutex warnings_mutex;
  std::vector<std::string> warnings;
};

// A plain socket connected to the gateway, to watch an answer while it arrives; -1 on failure.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The body of a chunked answer received so far (the answer's head and chunk framing left out).
std::string chunked_body(const std::string& received) {
  std::size_t at = received.find("\r\n\r\n");
  if (at == std::string::npos) return "";
  at += 4;
  std::string body;
  for (;;) {
    const std::size_t line_end = received.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const std::size_t size = std::stoul(received.substr(at, line_end - at), nullptr, 16);
    const std::size_t data = line_end + 2;
    body += received.substr(data, std::min(size, received.size() - std::min(data, received.size())));
    if (size == 0 || data + size + 2 > received.size()) break;
    at = data + size + 2;
  }
  return body;
}

// Sends a streamed messages request for `model` on a socket of its own and reads until `marker`
// has arrived; the socket, or -1 when that failed.
int stream_until(std::uint16_t port, const std::string& model, std::string_view marker, std::string& received) {
  const std::string body = R"({"model":")" + model + R"(","stream":true})";
  const std::string raw =
      "POST /v1/messages HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const int fd = connect_to(port);
  if (fd < 0) return -1;
  if (::send(fd, raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size())) {
    ::close(fd);
    return -1;
  }
  char buffer[4096];
  while (received.find(marker) == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      ::close(fd);
      return -1;
    }
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return fd;
}

const runtime::HttpHeaders kJson{{"Content-Type", "application/json"}};

TEST(LlmGateway, AMessagesRequestIsRelayedLoggedAndRecorded) {
  GatewayRig rig;
  const std::string body = R"({"model":"m","messages":[],"max_tokens":5})";
  const auto answer = testing::http_request(rig.port, "POST", "/v1/messages?beta=true", body, kJson);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body,
            R"({"model":"m-answer","stop_reason":"end_turn","usage":{"input_tokens":7,"output_tokens":3}})");
  EXPECT_EQ(answer.headers.get("request-id"), "req_1");

  const auto seen = rig.upstream.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/messages?beta=true");
  EXPECT_EQ(seen[0].body, body);  // the bytes as sent

  const std::string log = rig.log_text();
  EXPECT_NE(log.find("[REQUEST] POST /v1/messages\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[BODY] model=m stream=false messages=0 max_tokens=5\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[RESPONSE] status=200 duration="), std::string::npos) << log;
  EXPECT_EQ(log.find("BODY_FULL"), std::string::npos);

  const Json records = rig.records();
  ASSERT_EQ(records.size(), 1u);
  const Json& record = records[0];
  EXPECT_EQ(record["model"], "m-answer");
  EXPECT_EQ(record["status"], 200);
  EXPECT_EQ(record["input_tokens"], 7);
  EXPECT_EQ(record["output_tokens"], 3);
  EXPECT_EQ(record["stop_reason"], "end_turn");
  EXPECT_EQ(record["stream"], false);
  EXPECT_TRUE(record["error"].is_null());
  EXPECT_TRUE(record["request_body"].is_null());
  EXPECT_EQ(record["request_id"].get<std::string>().size(), 36u);
  EXPECT_TRUE(record["started_at"].get<std::string>().ends_with("+00:00"));
}

TEST(LlmGateway, UpstreamErrorsAndOddBodiesPassThroughUnchanged) {
  GatewayRig rig(/*capture=*/true);
  const auto overloaded =
      testing::http_request(rig.port, "POST", "/v1/messages", R"({"model":"overloaded","messages":[]})", kJson);
  EXPECT_EQ(overloaded.status, 529);
  EXPECT_EQ(overloaded.body, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
  const auto text = testing::http_request(rig.port, "POST", "/v1/messages", R"({"model":"text"})", kJson);
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.body, "plain words \xff");
  EXPECT_EQ(text.headers.get("Content-Type"), "text/plain");

  const auto huge = testing::http_request(rig.port, "POST", "/v1/messages", R"({"model":"huge-number"})", kJson);
  EXPECT_EQ(huge.status, 200);
  EXPECT_EQ(huge.body, R"({"model":"m","usage":{"input_tokens":1e400}})");

  const Json records = rig.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[2]["response_body"]["parse_error"].is_string());
  EXPECT_EQ(records[0]["status"], 529);
  EXPECT_EQ(records[0]["error"], "Overloaded");
  EXPECT_EQ(records[0]["model"], "overloaded");
  EXPECT_EQ(records[0]["request_body"]["model"], "overloaded");
  EXPECT_EQ(records[1]["response_body"]["raw_length"], 13);
  EXPECT_TRUE(records[1]["response_body"]["parse_error"].is_string());
}

TEST(LlmGateway, OtherRequestsAreForwardedWithTheirQueryAndNotRecorded) {
  GatewayRig rig;
  const auto answer = testing::http_request(rig.port, "GET", "/v1/models?limit=2&after=x%20y");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(Json::parse(answer.body)["target"], "/v1/models?limit=2&after=x%20y");
  EXPECT_EQ(answer.headers.get("X-Upstream"), "yes");
  // HEAD (the agent's connectivity check) is answered without waiting for a body.
  const auto start = std::chrono::steady_clock::now();
  const std::string head =
      testing::http_exchange_raw(rig.port, "HEAD /api/hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  const auto deeper = testing::http_request(rig.port, "POST", "/v1/messages/count_tokens", "{not json", kJson);
  EXPECT_EQ(deeper.status, 200);  // not the messages endpoint: no JSON check
  const std::string log = rig.log_text();
  EXPECT_NE(log.find("[FORWARD] non-messages endpoint: /v1/models\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[FORWARD] non-messages endpoint: /v1/messages/count_tokens\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[BODY]"), std::string::npos) << log;
  EXPECT_TRUE(rig.records().empty());
}

TEST(LlmGateway, BodiesUpTo32MiBAreForwardedAndOneByteMoreIsRefused) {
  GatewayRig rig;
  const std::string limit(32 * 1024 * 1024, 'a');
  testing::TestHttpConnection connection(rig.port, 120s);  // 32 MiB through two hops, also under sanitizers
  const auto accepted = connection.send("POST", "/v1/files", limit);
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(Json::parse(accepted.body)["size"], limit.size());
  // One byte more is refused on its declared length, before any of it is read.
  const std::string refused = testing::http_exchange_raw(
      rig.port, "POST /v1/messages HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(limit.size() + 1) + "\r\n\r\n{\"model\":");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 413")) << refused;
  EXPECT_NE(refused.find("Content-Type: application/json\r\n"), std::string::npos) << refused;
  EXPECT_TRUE(refused.ends_with(
      R"({"error":{"message":"Request body exceeds the 32MB gateway limit","type":"request_too_large"},"type":"error"})"))
      << refused;
  EXPECT_EQ(rig.upstream.requests().size(), 1u);
}

TEST(LlmGateway, RefusesBadJsonAndTargetsThatAreNoPath) {
  GatewayRig rig;
  // A number too large for a double is no usable JSON either (it once escaped as a 500).
  for (const std::string body : {"{\"model\": \xff", R"({"model":"m","max_tokens":1e400})"}) {
    const auto invalid = testing::http_request(rig.port, "POST", "/v1/messages", body, kJson);
    EXPECT_EQ(invalid.status, 400) << body;
    EXPECT_EQ(invalid.body, "Invalid JSON in request");
  }
  for (const std::string target : {"http://127.0.0.1:1/v1/models", "@127.0.0.1:1/v1/models", "*"}) {
    const std::string reply =
        testing::http_exchange_raw(rig.port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << target << ": " << reply;
  }
  EXPECT_TRUE(rig.upstream.requests().empty());
  EXPECT_TRUE(rig.records().empty());
}

// With bodies captured, the request goes upstream before its copy is redacted: the same requests
// are refused as without capture, a body that only a document parse would refuse is forwarded
// byte for byte, and the log and the record still hold nothing but the redacted text, in the
// log's order.
TEST(LlmGateway, CapturedBodiesAreForwardedFirstAndOnlyTheirRedactionIsKept) {
  GatewayRig rig(/*capture=*/true);
  for (const std::string body : {"{\"model\": \xff", R"({"model":"m","max_tokens":1e400})"}) {
    const auto invalid = testing::http_request(rig.port, "POST", "/v1/messages", body, kJson);
    EXPECT_EQ(invalid.status, 400) << body;
    EXPECT_EQ(invalid.body, "Invalid JSON in request");
  }
  EXPECT_TRUE(rig.upstream.requests().empty());
  const std::string key = "sk-ant-api03-FORWARDFIRSTFORWARDFIRSTFORWARD";
  const std::vector<std::string> bodies = {
      R"({"model":"plain","messages":[{"role":"user","content":"key )" + key + R"("}],"max_tokens":5})",
      R"({"model":"odd","messages":[{"role":"user","content":"\ud800 key )" + key + R"(","n":1e400}]})",
  };
  for (const std::string& body : bodies) {
    const auto answer = testing::http_request(rig.port, "POST", "/v1/messages", body, kJson);
    EXPECT_EQ(answer.status, 200) << body;
  }
  const auto seen = rig.upstream.requests();
  ASSERT_EQ(seen.size(), bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(seen[i].body, bodies[i]);

  const std::string log = rig.log_text();
  const Json records = rig.records();
  EXPECT_EQ(log.find("FORWARDFIRST"), std::string::npos) << log;
  EXPECT_EQ(records.dump(-1, ' ', false, Json::error_handler_t::replace).find("FORWARDFIRST"), std::string::npos);
  ASSERT_EQ(records.size(), bodies.size());
  EXPECT_EQ(records[0]["request_body"]["model"], "plain");
  EXPECT_EQ(records[0]["request_body"]["max_tokens"], 5);
  ASSERT_TRUE(records[1]["request_body"].is_string()) << records[1];
  EXPECT_NE(records[1]["request_body"].get<std::string>().find("\"odd\""), std::string::npos);
  // Each BODY_FULL line sits between its request's BODY line and its answer's lines.
  std::size_t at = 0;
  for (const char* model : {"plain", "odd"}) {
    const std::size_t body_line = log.find(std::string("[BODY] model=") + model, at);
    const std::size_t full_line = log.find("[BODY_FULL] {", body_line);
    const std::size_t response_line = log.find("[RESPONSE] status=200", body_line);
    ASSERT_NE(body_line, std::string::npos) << log;
    ASSERT_NE(full_line, std::string::npos) << log;
    ASSERT_NE(response_line, std::string::npos) << log;
    EXPECT_LT(full_line, response_line) << log;
    EXPECT_NE(log.substr(full_line, response_line - full_line).find(model), std::string::npos) << log;
    at = response_line;
  }
}

TEST(LlmGateway, OnlyTheSixHeadersGoUpstreamAndNoCredentialReachesTheLog) {
  GatewayRig rig(/*capture=*/true);
  const std::string key = "sk-ant-api03-KEYKEYKEYKEYKEYKEYKEYKEYKEY";
  const std::string bearer = "sk-ant-oat01-BEARERBEARERBEARERBEARER";
  const runtime::HttpHeaders headers{{"content-type", "application/json"},
                                     {"X-Api-Key", key},
                                     {"AUTHORIZATION", "Bearer " + bearer},
                                     {"anthropic-version", "2023-06-01"},
                                     {"anthropic-beta", "a\x80z"},
                                     {"x-custom", "nope"},
                                     {"Cookie", "c=1"}};
  const std::string body = R"({"model":"m","messages":[{"role":"user","content":"my key is )" + key + R"("}]})";
  const auto answer = testing::http_request(rig.port, "POST", "/v1/messages", body, headers);
  EXPECT_EQ(answer.status, 200);
  const auto seen = rig.upstream.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("x-api-key"), key);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + bearer);
  EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(seen[0].header("anthropic-beta"));  // not printable
  EXPECT_FALSE(seen[0].header("x-custom"));
  EXPECT_FALSE(seen[0].header("cookie"));
  EXPECT_EQ(seen[0].headers.get("content-type"), "application/json");

  const Json records = rig.records();
  const std::string log = rig.log_text();
  EXPECT_NE(log.find("[BODY_FULL]"), std::string::npos) << log;
  for (const std::string& secret : {key, bearer, std::string("KEYKEYKEY")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_EQ(records.dump().find(secret), std::string::npos) << records.dump();
  }
}

TEST(LlmGateway, StreamsReachTheClientChunkByChunkAndAreRecorded) {
  GatewayRig rig(/*capture=*/true);
  bool first_before_upstream_done = false;
  const std::string body = R"({"model":"sse","stream":true,"messages":[{}],"max_tokens":9})";
  const std::string raw =
      "POST /v1/messages HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  // A raw exchange, to see the answer while it arrives.
  const int fd = connect_to(rig.port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, raw.data(), raw.size(), 0), static_cast<ssize_t>(raw.size()));
  std::string received;
  char buffer[65536];
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  int reads_with_data = 0;
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    if (received.find("message_start") == std::string::npos) {
      received.append(buffer, static_cast<std::size_t>(got));
      if (received.find("message_start") != std::string::npos) first_before_upstream_done = !rig.upstream.stream_done;
    } else {
      received.append(buffer, static_cast<std::size_t>(got));
    }
    ++reads_with_data;
  }
  ::close(fd);
  EXPECT_TRUE(first_before_upstream_done);
  EXPECT_GT(reads_with_data, 10);  // the answer came in pieces, not at the end
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200")) << received.substr(0, 200);
  EXPECT_NE(received.find("request-id: req_s"), std::string::npos);
  EXPECT_NE(received.find("\"output_tokens\":250"), std::string::npos);

  const Json records = rig.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["stream"], true);
  EXPECT_EQ(records[0]["model"], "m-stream");
  EXPECT_EQ(records[0]["input_tokens"], 10);
  EXPECT_EQ(records[0]["output_tokens"], 250);
  EXPECT_EQ(records[0]["stop_reason"], "end_turn");
  EXPECT_EQ(records[0]["response_body"]["events"].size(), 50u);
  const std::string log = rig.log_text();
  EXPECT_NE(log.find("[STREAM_START] model=sse\n"), std::string::npos);
  EXPECT_NE(log.find("[STREAM_END] chunks="), std::string::npos);
  EXPECT_NE(log.find("[SSE] event: message_delta\n"), std::string::npos);
  EXPECT_NE(log.find("[STREAM_COMPLETE] model=sse status=200 duration="), std::string::npos);
}

// The raw answer to a streamed messages request for `model`, read until the gateway closes.
std::string raw_stream_answer(std::uint16_t port, const std::string& model) {
  const std::string body = R"({"model":")" + model + R"(","stream":true})";
  return testing::http_exchange_raw(port,
                                    "POST /v1/messages HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                                    10s);
}

// A stream that the upstream breaks off (its connection ends mid-answer, or it falls silent)
// reaches the agent broken off too: no terminating chunk, so the agent sees an incomplete answer
// instead of a complete one, and the record carries the reason.
TEST(LlmGateway, AStreamTheUpstreamBreaksOffIsBrokenOffForTheAgentAndRecordedAsAnError) {
  GatewayRig rig(false, {.read_idle_limit = 400ms});
  struct Case {
    std::string model;
    std::string error_start;
  };
  const std::vector<Case> cases = {{"cut", "Stream read error: "}, {"idle", "Stream idle for 0.4s"}};
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = raw_stream_answer(rig.port, c.model);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << c.model << "\n" << answer.substr(0, 200);
    EXPECT_NE(answer.find("message_start"), std::string::npos) << c.model;
    EXPECT_FALSE(answer.ends_with("0\r\n\r\n")) << c.model << " ended as complete:\n" << answer;
  }
  EXPECT_NE(rig.log_text().find("[STREAM_TIMEOUT] no data for 0.4s\n"), std::string::npos) << rig.log_text();
  const Json records = rig.records();
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(records[i]["status"], 200);
    EXPECT_EQ(records[i]["input_tokens"], 10);  // what arrived is still accounted
    ASSERT_TRUE(records[i]["error"].is_string()) << records[i];
    EXPECT_TRUE(records[i]["error"].get<std::string>().starts_with(cases[i].error_start)) << records[i];
  }
}

// A streamed request the model API refuses, or whose stream reports an error event, is recorded
// with the API's own message; the agent gets the answer unchanged.
TEST(LlmGateway, AStreamedErrorIsRecordedWithTheModelApisMessage) {
  GatewayRig rig;
  const std::string refused = raw_stream_answer(rig.port, "overloaded");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 529")) << refused;
  EXPECT_NE(refused.find(R"("message":"Overloaded")"), std::string::npos) << refused;
  const std::string failed = raw_stream_answer(rig.port, "sse-error");
  EXPECT_TRUE(failed.starts_with("HTTP/1.1 200")) << failed;
  EXPECT_TRUE(failed.ends_with("0\r\n\r\n")) << failed;  // the upstream ended it: so does the gateway
  const Json records = rig.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["status"], 529);
  EXPECT_EQ(records[0]["error"], "Overloaded");
  EXPECT_EQ(records[1]["status"], 200);
  EXPECT_EQ(records[1]["error"], "Overloaded");
}

TEST(LlmGateway, AnUpstreamThatNeverAnswersOrCannotBeReachedIs502) {
  GatewayRig rig(false, {.read_idle_limit = 400ms});
  const auto silent = testing::http_request(rig.port, "POST", "/v1/messages", R"({"model":"silent"})", kJson);
  EXPECT_EQ(silent.status, 502);
  EXPECT_TRUE(silent.body.starts_with("Upstream error: ")) << silent.body;
  EXPECT_NE(silent.body.find("timed out"), std::string::npos) << silent.body;

  // Nothing listens on the upstream's port any more.
  runtime::Runtime other;
  LlmGateway closed(other, {"http://127.0.0.1:1", 0, false});
  closed.start();
  const auto refused = testing::http_request(*closed.bound_port(), "GET", "/v1/models");
  EXPECT_EQ(refused.status, 502);
  EXPECT_NE(refused.body.find("connection refused"), std::string::npos) << refused.body;
  other.block_on(closed.shutdown());
  EXPECT_TRUE(rig.records().empty());
}

TEST(LlmGateway, AClientThatLeavesMidStreamEndsTheRelayAndTheUpstreamTransfer) {
  GatewayRig rig;
  std::string received;
  const int fd = stream_until(rig.port, "endless", "ping", received);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!rig.upstream.endless_ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(rig.upstream.endless_ended);  // the gateway broke off its upstream transfer
  const Json records = rig.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["model"], "m-stream");
  EXPECT_EQ(records[0]["error"], "client disconnected mid-stream");
  EXPECT_NE(rig.log_text().find("[STREAM_END]"), std::string::npos);
}

TEST(LlmGateway, AStreamThatTheStopEndsIsStillRecordedAndUploaded) {
  GatewayRig rig;
  std::string received;
  const int fd = stream_until(rig.port, "endless", "ping", received);
  ASSERT_GE(fd, 0);
  const Json records = rig.records();  // the gateway stops while the stream runs
  // The agent's answer was broken off, not ended as if complete.
  char buffer[4096];
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, got);
  ::close(fd);
  EXPECT_FALSE(received.ends_with("0\r\n\r\n"))
      << received.substr(received.size() - std::min<std::size_t>(200, received.size()));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["model"], "m-stream");
  EXPECT_EQ(records[0]["error"], "gateway stopped mid-stream");
}

TEST(LlmGateway, TwentyStreamsAtOnceEachReachTheirOwnClientWhole) {
  GatewayRig rig;
  constexpr int kClients = 20;
  std::vector<testing::TestHttpResponse> answers(kClients);
  std::vector<std::thread> clients;
  for (int n = 0; n < kClients; ++n) {
    clients.emplace_back([&, n] {
      const std::string body =
          R"({"model":"sse-short","stream":true,"messages":[],"max_tokens":)" + std::to_string(n + 1) + "}";
      answers[n] = testing::http_request(rig.port, "POST", "/v1/messages", body, kJson);
    });
  }
  for (std::thread& client : clients) client.join();
  std::string expected = start_event();
  for (int i = 1; i < FakeUpstream::kShortChunks - 1; ++i) expected += block_event(i);
  expected += delta_event();
  for (int n = 0; n < kClients; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(answers[n].status, 200);
    EXPECT_EQ(answers[n].body, expected);
  }
  const Json records = rig.records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kClients));
  for (const Json& record : records) {
    EXPECT_EQ(record["status"], 200);
    EXPECT_EQ(record["output_tokens"], 250);
    EXPECT_EQ(record["stop_reason"], "end_turn");
  }
}

// The agent stops reading for longer than the idle limit while the upstream has megabytes more
// to send: the transfer waits for it, nothing is lost, and the stream is not taken for idle.
TEST(LlmGateway, ASlowlyReadingClientHoldsTheStreamWithoutLosingIt) {
  GatewayRig rig(false, {.read_idle_limit = 300ms});
  const std::string body = R"({"model":"bulk","stream":true})";
  const std::string raw =
      "POST /v1/messages HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  const int fd = connect_to(rig.port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, raw.data(), raw.size(), 0), static_cast<ssize_t>(raw.size()));
  std::this_thread::sleep_for(1500ms);
  std::string received;
  char buffer[65536];
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Counted in the decoded body: a chunk boundary may fall inside a marker of the raw answer.
  const std::string streamed = chunked_body(received);
  std::size_t events = 0;
  for (std::size_t at = streamed.find("\"pad\""); at != std::string::npos; at = streamed.find("\"pad\"", at + 1)) {
    ++events;
  }
  EXPECT_EQ(events, static_cast<std::size_t>(FakeUpstream::kBulkEvents));
  EXPECT_NE(streamed.find("\"output_tokens\":250"), std::string::npos);
  const std::string log = rig.log_text();
  EXPECT_EQ(log.find("STREAM_TIMEOUT"), std::string::npos) << log;
  EXPECT_EQ(log.find("STREAM_ERROR"), std::string::npos) << log;
  const Json records = rig.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["output_tokens"], 250);
}

// A whole (not streamed) answer of far more pieces than may wait for the relay: the relay, which
// waits for the end of such an answer, is woken when the window is full, takes what waits and lets
// the transfer go on, and the agent gets every byte in one answer.
TEST(LlmGateway, AWholeAnswerOfMorePiecesThanTheWindowArrivesWhole) {
  GatewayRig rig;
  testing::TestHttpConnection connection(rig.port, 60s);
  const auto answer = connection.send("POST", "/v1/messages", R"({"model":"bulk","messages":[]})", kJson);
  std::string expected = start_event();
  for (int i = 1; i <= FakeUpstream::kBulkEvents; ++i) expected += bulk_event(i);
  expected += delta_event();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.get("Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(answer.body.size(), expected.size());
  EXPECT_TRUE(answer.body == expected);  // not printed: megabytes
  // The connection is kept, and the next answer is its own.
  const auto next = connection.send("POST", "/v1/messages", R"({"model":"m","messages":[]})", kJson);
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(Json::parse(next.body)["model"], "m-answer");
  const std::string log = rig.log_text();
  EXPECT_NE(log.find("size=" + std::to_string(expected.size()) + "\n"), std::string::npos);
}

// A stream whose upstream sends nothing more, its relay waiting for the next piece, when the
// gateway shuts down: the server's grace ends the wait (a wait that could not be cancelled would
// keep the server from ever stopping), the relay breaks the transfer off, and the shutdown returns.
TEST(LlmGateway, AShutdownEndsARelayThatWaitsForItsUpstream) {
  GatewayRig rig(false, {.read_idle_limit = 60s, .server_stop_wait = 300ms});
  std::string received;
  const int fd = stream_until(rig.port, "idle", "message_start", received);
  ASSERT_GE(fd, 0);
  // The whole first event through (the relay may pass it on in pieces): the relay now waits.
  const timeval patience{25, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  char buffer[4096];
  while (chunked_body(received).find(start_event()) == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0);
    received.append(buffer, static_cast<std::size_t>(got));
  }
  // The relay resumes from writing the event and waits for the next one (a stop that came while
  // it was still writing would end the stream at its next step instead, which is fine too).
  std::this_thread::sleep_for(300ms);
  rig.rt.block_on(rig.gateway->shutdown());
  // The server is gone well before the upstream's 30 s of silence or the idle limit's 60 s.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (rig.gateway->running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(rig.gateway->running());
  // The agent's connection ends (a read that waits 25 s fails).
  for (;;) {
    errno = 0;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  const int error = errno;
  ::close(fd);
  EXPECT_TRUE(error != EAGAIN && error != EWOULDBLOCK) << error;  // closed, not timed out
}

// The log's lines leave the request's path through a queue: from many threads at once every
// line arrives whole, each thread's in its order, and the lines still queued when the log ends
// are written before it does.
TEST(GatewayLogQueue, EveryLineArrivesWholeAndInOrderAndNoneIsLostAtTheEnd) {
  testing::TempHome home;
  constexpr int kThreads = 20;
  constexpr int kLines = 500;
  {
    std::shared_ptr<GatewayLog> log = GatewayLog::open();
    ASSERT_TRUE(log->path().has_value());
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i) log->write("T" + std::to_string(t), std::to_string(i) + std::string(100, 'x'));
      });
    }
    for (std::thread& writer : writers) writer.join();
    log->write("LAST", "written just before the end");
  }  // no flush: the end writes what is queued
  const std::string text = testing::read_file(home.home() / ".vantrel/logs/gateway-latest.log");
  std::vector<int> next(kThreads, 0);
  int lines = 0;
  bool last = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with('[')) continue;  // the log's own header
    const std::size_t category = line.find("] [");
    ASSERT_NE(category, std::string::npos) << line;
    if (line.find("] [LAST] written just before the end") != std::string::npos) {
      last = true;
      continue;
    }
    ASSERT_EQ(line.compare(category, 4, "] [T"), 0) << line;
    ASSERT_FALSE(last) << "a line after the last one";
    const std::size_t close = line.find("] ", category + 3);
    ASSERT_NE(close, std::string::npos) << line;
    const int thread = std::stoi(line.substr(category + 4, close - category - 4));
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    EXPECT_EQ(line.substr(close + 2), std::to_string(next[thread]) + std::string(100, 'x'));
    ++next[thread];
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kLines);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << t;
  EXPECT_TRUE(last);
}

TEST(LlmGateway, AnotherUsersClientIsClosedUnanswered) {
  GatewayRig rig(false,
                 {.client_owner = [](const runtime::TcpEndpoint&, const runtime::TcpEndpoint&) -> std::optional<uid_t> {
                   return ::getuid() + 1;
                 }});
  const std::string reply =
      testing::http_exchange_raw(rig.port, "GET /v1/models HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply, "");
  EXPECT_TRUE(rig.upstream.requests().empty());
}

TEST(LlmGateway, AnUnexpectedExitRebindsTheSamePort) {
  GatewayRig rig(false, {.rebind_step = 50ms});
  rig.gateway->inject_server_exit();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    try {
      status = testing::http_request(rig.port, "GET", "/v1/models").status;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(rig.gateway->running());
  EXPECT_TRUE(rig.warnings.empty());
}

TEST(LlmGateway, APortTakenByOthersEndsTheGatewayWithTheWarning) {
  GatewayRig rig(false, {.rebind_step = 30ms});
  int taker = -1;
  rig.gateway->inject_server_exit([&] {
    taker = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(taker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(rig.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taker, 4), 0);
  });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (rig.gateway->running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(rig.gateway->running());
  {
    std::lock_guard lock(rig.warnings_mutex);
    ASSERT_EQ(rig.warnings.size(), 1u);
    EXPECT_EQ(rig.warnings[0],
              "Warning: vantrel LLM gateway stopped and could not rebind 127.0.0.1:" + std::to_string(rig.port) +
                  " — Claude Code requests routed through the proxy will fail");
  }
  ::close(taker);
  // Shutting down a stopped gateway, twice, is harmless.
  rig.rt.block_on(rig.gateway->shutdown());
  rig.rt.block_on(rig.gateway->shutdown());
}

TEST(LlmGateway, ShutdownBeforeAStartAndABusyPort) {
  runtime::Runtime rt;
  testing::TempHome home;
  LlmGateway idle(rt, {"http://127.0.0.1:1", 0, false});
  const auto start = std::chrono::steady_clock::now();
  rt.block_on(idle.shutdown());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(idle.bound_port());

  LlmGateway first(rt, {"http://127.0.0.1:1", 0, false});
  first.start();
  LlmGateway second(rt, {"http://127.0.0.1:1", *first.bound_port(), false});
  try {
    second.start();
    FAIL() << "the port was free";
  } catch (const AppError& error) {
    EXPECT_TRUE(
        error.message().starts_with("Failed to bind to 127.0.0.1:" + std::to_string(*first.bound_port()) + ": "))
        << error.message();
  }
  rt.block_on(first.shutdown());
  EXPECT_FALSE(first.running());
}

TEST(LlmGateway, TheRealAgentTalksToItsModelThroughTheGateway) {
  testing::TempHome home;
  testing::AgentRig agent({testing::ModelTurn::say("hello back")});
  ASSERT_TRUE(agent.available()) << "the agent is not installed: scripts/bootstrap installs tests/support/node";
  testing::FakeService service;
  service.on("POST", kRecordsPath).reply(200, R"({"data":{"accepted":1,"rejected":0}})");
  auto client = services::ApiClient::create({.base_url = service.url(), .request_timeout = 2s});
  client->set_token("service-token");
  runtime::Runtime rt;
  LlmGateway gateway(rt, {agent.model().url(), 0, false});
  gateway.set_upload_context({"org", "sess", client});
  gateway.start();
  agent.set_env("ANTHROPIC_BASE_URL", *gateway.endpoint());
  const testing::AgentRun run = agent.run({"-p", "say hi"});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stdout_text, "hello back\n");
  const auto seen = agent.model().requests();
  ASSERT_FALSE(seen.empty());
  const std::optional<std::string> key = seen.back().header("x-api-key");
  EXPECT_TRUE(key && key->find("vantrel-test-rig-offline-key") != std::string::npos);  // relayed upstream
  rt.block_on(gateway.shutdown());

  Json records = Json::array();
  for (const auto& request : service.requests("POST", kRecordsPath)) {
    const Json body = request.json();
    for (const auto& record : body["requests"]) records.push_back(record);
  }
  ASSERT_FALSE(records.empty());
  bool answered = false;
  for (const Json& record : records) {
    EXPECT_EQ(record["status"], 200) << record.dump();
    if (record["output_tokens"] == 30 && record["input_tokens"] == 120) answered = true;
  }
  EXPECT_TRUE(answered) << records.dump();
  const std::string log = testing::read_file(home.home() / ".vantrel/logs/gateway-latest.log");
  EXPECT_EQ(log.find("vantrel-test-rig-offline-key"), std::string::npos);
  EXPECT_NE(log.find("[REQUEST] POST /v1/messages"), std::string::npos) << log;
}

}  // namespace
}  // namespace vantrel::session
