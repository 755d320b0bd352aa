// The model-API gateway's added latency, with the gateway set up as a session runs it: bodies
// captured in full, records queued and uploaded to a (local, fake) service. One fake upstream and
// a client on a kept-alive connection measure three ways: straight to the upstream, through the
// gateway, and through nginx (proxy_pass with buffering off) when its path is given. The three
// take turns in rounds (the order rotating), so that a busy moment of the machine falls on each.
//
// Figures: the median of non-streamed requests (request to whole answer), of the time to the
// first chunk of streamed ones, and of the whole answer to a request that carries a long
// conversation (~370 KB, as an agent's requests do late in a session); and for every chunk of the
// streamed answers, the time from the upstream's write to the client's read (the upstream writes
// its clock into each chunk), as p50 and p99. Each figure is printed with what the gateway and
// nginx add to the direct one; the aim is that the gateway adds no more than nginx.
//
//   gateway_bench [nginx] [requests] [streams] [long requests, requests / 10 by default] [rounds]
//
// A profile of one kind of request takes the difference of two runs that differ in its count alone
// ("" for nginx skips it).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/http_server.hpp"
#include "runtime/runtime.hpp"
#include "services/client/api_client.hpp"
#include "session/llm_gateway.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kAnswer =
    R"({"id":"msg_1","type":"message","role":"assistant","model":"m","content":[{"type":"text","text":"hi"}],)"
    R"("stop_reason":"end_turn","usage":{"input_tokens":12,"output_tokens":3}})";
const std::string kEvent =
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"m\",\"usage\":{\"input_tokens\":"
    "12,\"output_tokens\":1}}}\n\n";
// The chunks of a streamed answer after the first, each stamped with the upstream's clock.
constexpr int kStampedChunks = 20;
constexpr std::string_view kStamp = "\"t\":";

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
std::string stamped_event() {
  return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
         "\"text_delta\",\"text\":\"word \"}," +
         std::string(kStamp) + std::to_string(now_ns()) + "}\n\n";
}

// A kept-alive HTTP/1.1 connection that reads answers with a length or in chunks.
class Connection {
 public:
  explicit Connection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
  }
  ~Connection() { ::close(fd_); }

  // Sends a POST and reads the whole answer; the time until its first body byte and until its end.
  // The delay of every stamped chunk (from the upstream's write to its arrival here) goes to
  // `chunk_delays` when given.
  std::pair<double, double> post(const std::string& body, std::vector<double>* chunk_delays = nullptr) {
    chunk_delays_ = chunk_delays;
    const std::string request =
        "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto start = Clock::now();
    send_all(request);
    std::optional<Clock::time_point> first;
    read_answer(first);
    const auto end = Clock::now();
    const auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
    return {ms(first.value_or(end)), ms(end)};
  }

 private:
  void send_all(const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }
  // At least one more byte into the buffer.
  void fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("connection closed");
    if (chunk_delays_) note_stamps(std::string_view(chunk, static_cast<std::size_t>(n)));
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  // The stamps that arrived in `data` (a stamp cut by the end of a read is read with the next).
  void note_stamps(std::string_view data) {
    const std::int64_t arrived = now_ns();
    stamp_tail_.append(data);
    std::size_t at = 0;
    for (;;) {
      const std::size_t found = stamp_tail_.find(kStamp, at);
      if (found == std::string::npos) break;
      const std::size_t digits = found + kStamp.size();
      const std::size_t end = stamp_tail_.find('}', digits);
      if (end == std::string::npos) {
        at = found;
        break;
      }
      chunk_delays_->push_back(static_cast<double>(arrived - std::stoll(stamp_tail_.substr(digits, end - digits))) /
                               1e6);
      at = end;
    }
    stamp_tail_.erase(0, std::min(at, stamp_tail_.size()));
    if (stamp_tail_.size() > 64 && stamp_tail_.find(kStamp) == std::string::npos)
      stamp_tail_.erase(0, stamp_tail_.size() - 8);
  }
  std::string line() {
    std::size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos) fill();
    std::string text = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return text;
  }
  void take(std::size_t bytes, std::optional<Clock::time_point>& first) {
    while (buffer_.size() < bytes) {
      if (!buffer_.empty() && !first) first = Clock::now();
      fill();
    }
    if (bytes > 0 && !first) first = Clock::now();
    buffer_.erase(0, bytes);
  }
  void read_answer(std::optional<Clock::time_point>& first) {
    line();  // status
    std::optional<std::size_t> length;
    bool chunked = false;
    for (std::string header = line(); !header.empty(); header = line()) {
      std::string lower = header;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower.starts_with("content-length:")) length = std::stoul(lower.substr(15));
      if (lower.starts_with("transfer-encoding:") && lower.find("chunked") != std::string::npos) chunked = true;
    }
    if (!chunked) {
      take(length.value_or(0), first);
      return;
    }
    for (;;) {
      const std::size_t size = std::stoul(line(), nullptr, 16);
      take(size, first);
      line();
      if (size == 0) return;
    }
  }

  int fd_ = -1;
  std::string buffer_;
  std::vector<double>* chunk_delays_ = nullptr;
  std::string stamp_tail_;
};

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

// The samples of one way (direct, gateway or nginx), gathered over the rounds.
struct Samples {
  std::vector<double> whole;        // non-streamed: request to whole answer
  std::vector<double> first_chunk;  // streamed: request to first chunk
  std::vector<double> long_body;    // non-streamed with a long conversation: request to whole answer
  std::vector<double> chunk;        // every stamped chunk: upstream write to client read
};

struct Figures {
  double whole = 0;
  double first_chunk = 0;
  double long_body = 0;
  double chunk_p50 = 0;
  double chunk_p99 = 0;
};

Figures figures_of(const Samples& samples) {
  return {percentile(samples.whole, 0.5), percentile(samples.first_chunk, 0.5), percentile(samples.long_body, 0.5),
          percentile(samples.chunk, 0.5), percentile(samples.chunk, 0.99)};
}

// A messages request with `count` turns of text, about 300 bytes each.
std::string long_conversation(int count) {
  std::string body = R"({"model":"m","max_tokens":5,"messages":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += R"({"role":")";
    body += i % 2 == 0 ? "user" : "assistant";
    body += R"(","content":[{"type":"text","text":")";
    for (int word = 0; word < 40; ++word) body += "word" + std::to_string((i * 40 + word) % 997) + ' ';
    body += R"("}]})";
  }
  body += "]}";
  return body;
}

// One round's share of each kind of request on `connection`.
void measure_round(Connection& connection, Samples& into, int requests, int streams, int long_requests) {
  static const std::string plain = R"({"model":"m","messages":[{"role":"user","content":"hi"}],"max_tokens":5})";
  static const std::string streamed =
      R"({"model":"m","stream":true,"messages":[{"role":"user","content":"hi"}],"max_tokens":5})";
  static const std::string conversation = long_conversation(1000);
  for (int i = 0; i < requests; ++i) into.whole.push_back(connection.post(plain).second);
  for (int i = 0; i < streams; ++i) into.first_chunk.push_back(connection.post(streamed, &into.chunk).first);
  for (int i = 0; i < long_requests; ++i) into.long_body.push_back(connection.post(conversation).second);
}

void warm_up(Connection& connection) {
  const std::string plain = R"({"model":"m","messages":[{"role":"user","content":"hi"}],"max_tokens":5})";
  const std::string streamed = R"({"model":"m","stream":true,"messages":[{"role":"user","content":"hi"}]})";
  for (int i = 0; i < 20; ++i) connection.post(plain);
  for (int i = 0; i < 5; ++i) connection.post(streamed);
}

void print_figures(const char* name, const Figures& way, const Figures* direct) {
  std::printf("  %-16s %8.3f   %8.3f   %8.3f   %8.3f   %8.3f", name, way.whole, way.first_chunk, way.long_body,
              way.chunk_p50, way.chunk_p99);
  if (direct) {
    std::printf("   added %+.3f / %+.3f / %+.3f / %+.3f / %+.3f", way.whole - direct->whole,
                way.first_chunk - direct->first_chunk, way.long_body - direct->long_body,
                way.chunk_p50 - direct->chunk_p50, way.chunk_p99 - direct->chunk_p99);
  }
  std::printf("\n");
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// nginx in the foreground with a configuration of its own in `directory`; its pid.
pid_t start_nginx(const std::string& nginx, const std::string& directory, std::uint16_t port, std::uint16_t upstream) {
  const std::string conf = directory + "/nginx.conf";
  // The upstream serves only its own user's clients: nginx's workers must run as this user, not
  // as the "nobody" a root master would pick.
  const passwd* self = ::getpwuid(::geteuid());
  std::ofstream(conf) << (::geteuid() == 0 && self ? "user " + std::string(self->pw_name) + ";\n" : std::string())
                      << "worker_processes 1;\ndaemon off;\npid " << directory << "/nginx.pid;\nerror_log " << directory
                      << "/error.log;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
                      << "  client_body_temp_path " << directory << "/body;\n  proxy_temp_path " << directory
                      << "/proxy;\n  fastcgi_temp_path " << directory << "/fastcgi;\n  uwsgi_temp_path " << directory
                      << "/uwsgi;\n  scgi_temp_path " << directory << "/scgi;\n"
                      << "  upstream model {\n    server 127.0.0.1:" << upstream
                      << ";\n    keepalive 16;\n    keepalive_requests 1000000;\n  }\n"
                      << "  server {\n    listen 127.0.0.1:" << port
                      << ";\n    keepalive_requests 1000000;\n    client_max_body_size 32m;\n"
                      << "    location / {\n      proxy_pass http://model;\n      proxy_http_version 1.1;\n"
                      << "      proxy_set_header Connection \"\";\n      proxy_buffering off;\n"
                      << "      proxy_request_buffering off;\n    }\n  }\n}\n";
  std::vector<std::string> words{nginx, "-p", directory, "-c", conf};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, nginx.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 0;
  for (int i = 0; i < 100; ++i) {
    try {
      Connection probe(port);
      return pid;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string nginx = argc > 1 ? argv[1] : "";
  const int requests = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
  const int streams = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;
  const int long_requests = argc > 4 ? std::max(1, std::atoi(argv[4])) : std::max(1, requests / 10);
  const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 10;
  char directory_template[] = "/tmp/vantrel-gateway-bench.XXXXXX";
  const char* directory = ::mkdtemp(directory_template);
  if (!directory) return 1;
  ::setenv("HOME", directory, 1);  // the gateway log goes here

  // The upstream has I/O threads of its own, as it has for nginx (another process) and as the
  // real provider has: the gateway's figure must not include the upstream's work on its threads.
  vantrel::runtime::Runtime upstream_runtime;
  vantrel::runtime::Runtime runtime;
  vantrel::runtime::HttpServer upstream(upstream_runtime, {.body_limit = 33 * 1024 * 1024});
  upstream.stream_route(
      "*", "/*", [](const vantrel::runtime::HttpRequest& request, vantrel::runtime::ResponseStream& answer) {
        return [](const vantrel::runtime::HttpRequest& request,
                  vantrel::runtime::ResponseStream& answer) -> vantrel::runtime::Task<void> {
          if (request.body.find("\"stream\":true") == std::string::npos) {
            const vantrel::runtime::HttpResponse whole = vantrel::runtime::HttpResponse::json(200, kAnswer);
            co_await answer.respond(whole);
            co_return;
          }
          const vantrel::runtime::HttpHeaders headers{{"Content-Type", "text/event-stream"}};
          co_await answer.start(200, headers);
          co_await answer.write(kEvent);
          for (int i = 0; i < kStampedChunks; ++i) {
            co_await vantrel::runtime::sleep_for(1ms);
            co_await answer.write(stamped_event());
          }
          co_await answer.write(
              "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
              "\"usage\":{\"output_tokens\":20}}\n\n");
        }(request, answer);
      });
  upstream.start();

  // The service that takes the gateway's records, as a session's gateway uploads them.
  vantrel::runtime::HttpServer service(upstream_runtime, {.body_limit = 64 * 1024 * 1024});
  service.route("POST", "/api/v1/org/observability/sessions/sess/gateway_requests",
                [](const vantrel::runtime::HttpRequest&) -> vantrel::runtime::Task<vantrel::runtime::HttpResponse> {
                  co_return vantrel::runtime::HttpResponse::json(200, R"({"accepted":1,"rejected":0})");
                });
  service.start();
  auto client = vantrel::services::ApiClient::create({.base_url = service.base_url()});
  client->set_token("bench-token");

  vantrel::session::LlmGateway gateway(runtime, {upstream.base_url(), 0, /*capture_bodies=*/true});
  gateway.set_upload_context({"org", "sess", client});
  gateway.start();

  pid_t nginx_pid = 0;
  std::uint16_t nginx_port = 0;
  if (!nginx.empty()) {
    nginx_port = free_port();
    nginx_pid = start_nginx(nginx, directory, nginx_port, upstream.port());
    if (nginx_pid == 0) std::printf("  nginx did not start (see %s/error.log)\n", directory);
  }

  struct Way {
    const char* name;
    std::uint16_t port;
    Samples samples;
    std::unique_ptr<Connection> connection;
  };
  std::vector<Way> ways;
  ways.push_back({"direct", upstream.port(), {}, nullptr});
  ways.push_back({"through gateway", *gateway.bound_port(), {}, nullptr});
  if (nginx_pid != 0) ways.push_back({"through nginx", nginx_port, {}, nullptr});
  int failed = 0;
  try {
    for (Way& way : ways) {
      way.connection = std::make_unique<Connection>(way.port);
      warm_up(*way.connection);
    }
    const auto share = [&](int total, int round) { return total / rounds + (round < total % rounds ? 1 : 0); };
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t turn = 0; turn < ways.size(); ++turn) {
        Way& way = ways[(turn + static_cast<std::size_t>(round)) % ways.size()];
        measure_round(*way.connection, way.samples, share(requests, round), share(streams, round),
                      share(long_requests, round));
      }
    }
  } catch (const std::exception& error) {
    std::printf("  a way failed: %s (see %s)\n", error.what(), directory);
    failed = 1;
  }
  if (nginx_pid != 0) {
    ::kill(nginx_pid, SIGTERM);
    ::waitpid(nginx_pid, nullptr, 0);
  }
  if (!failed) {
    std::printf(
        "gateway bench (capture full, uploader on; %d rounds): %d non-streamed requests (median to the whole "
        "answer), %d streamed (median to the first chunk; %d stamped chunks each, upstream write to client read "
        "p50 and p99), %d with a %zu KB conversation (median to the whole answer); ms\n",
        rounds, requests, streams, kStampedChunks, long_requests, long_conversation(1000).size() / 1024);
    std::printf("  %-16s %8s   %8s   %8s   %8s   %8s\n", "", "whole", "first", "long", "chunk p50", "chunk p99");
    const Figures direct = figures_of(ways[0].samples);
    print_figures(ways[0].name, direct, nullptr);
    const Figures through_gateway = figures_of(ways[1].samples);
    print_figures(ways[1].name, through_gateway, &direct);
    if (ways.size() > 2) {
      const Figures through_nginx = figures_of(ways[2].samples);
      print_figures(ways[2].name, through_nginx, &direct);
      const bool met =
          through_gateway.whole <= through_nginx.whole && through_gateway.first_chunk <= through_nginx.first_chunk &&
          through_gateway.chunk_p50 <= through_nginx.chunk_p50 && through_gateway.chunk_p99 <= through_nginx.chunk_p99;
      std::printf("  aim (the gateway adds no more than nginx, per chunk p50 and p99 included): %s\n",
                  met ? "met" : "not met");
    } else if (nginx.empty()) {
      std::printf("  nginx not found: no comparison\n");
    }
  }
  for (Way& way : ways) way.connection.reset();
  runtime.block_on(gateway.shutdown());
  service.stop();
  return failed;
}
