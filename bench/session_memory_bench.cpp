// What a session's loopback servers keep in memory from hostile or huge input: 20 OTLP metric
// exports naming 12,000 models each, then two 32 MiB messages requests through the gateway set up
// as a session runs it (bodies captured in full, records queued for upload). Prints the resident
// set after start-up, after the exports and after the requests (the aim: each step grows it by
// at most 20 MB).
//
//   session_memory_bench [exports] [models per export]

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "runtime/http_server.hpp"
#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "services/client/http_transport.hpp"
#include "session/gateway_records.hpp"
#include "session/llm_gateway.hpp"
#include "session/otlp_receiver.hpp"

namespace {

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string metrics_export(int models, int round) {
  std::string points;
  for (int i = 0; i < models; ++i) {
    if (i > 0) points += ',';
    points += fmt::format(R"({{"asInt":"1","attributes":[{{"key":"model","value":{{"stringValue":"model-{}-{}"}}}},)"
                          R"({{"key":"type","value":{{"stringValue":"input"}}}}]}})",
                          round, i);
  }
  return R"({"resourceMetrics":[{"scopeMetrics":[{"metrics":[{"name":"claude_code.token.usage","sum":{)"
         R"("aggregationTemporality":1,"dataPoints":[)" +
         points + "]}}]}]}]}";
}

// A messages request of exactly `bytes` bytes.
std::string messages_body(std::size_t bytes) {
  const std::string head = R"({"model":"m","max_tokens":5,"messages":[{"role":"user","content":")";
  const std::string tail = R"("}]})";
  return head + std::string(bytes - head.size() - tail.size(), 'w') + tail;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int exports = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int models = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12000;
  char directory_template[] = "/tmp/vantrel-memory-bench.XXXXXX";
  const char* directory = ::mkdtemp(directory_template);
  if (!directory) return 1;
  ::setenv("HOME", directory, 1);  // the gateway log goes here

  namespace runtime = vantrel::runtime;
  runtime::Runtime rt;
  // The model API and the service, answering at once.
  runtime::HttpServer upstream(rt, {.body_limit = 40 * 1024 * 1024});
  upstream.route("*", "/*", [](const runtime::HttpRequest&) -> runtime::Task<runtime::HttpResponse> {
    co_return runtime::HttpResponse::json(
        200, R"({"model":"m","stop_reason":"end_turn","usage":{"input_tokens":7,"output_tokens":3}})");
  });
  upstream.start();
  auto client = vantrel::services::ApiClient::create({.base_url = upstream.base_url()});
  client->set_token("bench-token");

  auto telemetry = std::make_shared<vantrel::session::SharedTelemetry>();
  runtime::HttpServer receiver(rt, {.body_limit = vantrel::session::otlp_body_limit,
                                    .too_large_text = std::string(vantrel::session::otlp_too_large_text)});
  vantrel::session::mount_otlp_routes(receiver, std::make_shared<vantrel::session::ReceiverState>(telemetry));
  receiver.start();

  vantrel::session::LlmGateway gateway(rt, {upstream.base_url(), 0, /*capture_bodies=*/true});
  gateway.set_upload_context({"org", "sess", client});
  gateway.start();
  const std::string gateway_url = *gateway.endpoint();

  vantrel::services::HttpTransport http({.user_agent = "bench", .timeout = std::chrono::milliseconds(60000)});
  const auto post = [&](const std::string& url, std::string body) {
    vantrel::services::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
    return http.perform(request).status;
  };
  // Warm-up: one of each, small.
  post(receiver.base_url() + "/v1/metrics", metrics_export(10, -1));
  post(gateway_url + "/v1/messages", messages_body(1024));
  const double at_start = resident_mb();

  int refused = 0;
  for (int round = 0; round < exports; ++round) {
    if (post(receiver.base_url() + "/v1/metrics", metrics_export(models, round)) != 200) ++refused;
  }
  // The servers give the freed memory back a moment after a large body.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double after_exports = resident_mb();

  for (int i = 0; i < 2; ++i) {
    if (post(gateway_url + "/v1/messages", messages_body(vantrel::session::kGatewayBodyLimit)) != 200) ++refused;
  }
  gateway.flush_log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double after_requests = resident_mb();

  std::printf("session memory bench: %d exports of %d models, then two 32 MiB capture-full requests (%d refused)\n",
              exports, models, refused);
  std::printf("  RSS at start %.1f MB, after the exports %.1f MB (%+.1f), after the requests %.1f MB (%+.1f)\n",
              at_start, after_exports, after_exports - at_start, after_requests, after_requests - after_exports);
  std::printf(
      "  aim (each step grows it by at most 20 MB): %s\n",
      after_exports - at_start <= 20 && after_requests - after_exports <= 20 && refused == 0 ? "met" : "not met");
  rt.block_on(gateway.shutdown());
  return 0;
}
