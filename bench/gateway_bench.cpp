// The model-API gateway's added latency: one fake upstream, and a client on a kept-alive
// connection that measures the median of non-streamed requests (request to whole answer) and of
// the time to the first chunk of streamed ones, three ways: straight to the upstream, through
// the gateway, and through nginx (proxy_pass with buffering off) when its path is given. Prints
// each median and the latency the gateway and nginx add (the aim: the gateway adds no more).
// A third column shows the whole answer to a request that carries a long conversation (~300 KB,
// as an agent's requests do late in a session), for what the gateway's reading of the body costs.
//
//   gateway_bench [nginx] [requests] [streams] [long requests, requests / 10 by default]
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
  std::pair<double, double> post(const std::string& body) {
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
    buffer_.append(chunk, static_cast<std::size_t>(n));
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
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Medians {
  double whole = 0;        // non-streamed: request to whole answer
  double first_chunk = 0;  // streamed: request to first chunk
  double long_body = 0;    // non-streamed with a long conversation: request to whole answer
};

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

Medians measure(std::uint16_t port, int requests, int streams, int long_requests) {
  Connection connection(port);
  const std::string plain = R"({"model":"m","messages":[{"role":"user","content":"hi"}],"max_tokens":5})";
  const std::string streamed =
      R"({"model":"m","stream":true,"messages":[{"role":"user","content":"hi"}],"max_tokens":5})";
  for (int i = 0; i < 20; ++i) connection.post(plain);  // warm-up: connections and handles
  std::vector<double> whole;
  for (int i = 0; i < requests; ++i) whole.push_back(connection.post(plain).second);
  std::vector<double> first;
  for (int i = 0; i < streams; ++i) first.push_back(connection.post(streamed).first);
  static const std::string conversation = long_conversation(1000);
  std::vector<double> long_whole;
  for (int i = 0; i < long_requests; ++i) long_whole.push_back(connection.post(conversation).second);
  return {median(whole), median(first), median(long_whole)};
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
          for (int i = 0; i < 3; ++i) {
            co_await vantrel::runtime::sleep_for(1ms);
            co_await answer.write("event: ping\ndata: {\"type\":\"ping\"}\n\n");
          }
        }(request, answer);
      });
  upstream.start();

  vantrel::session::LlmGateway gateway(runtime, {upstream.base_url(), 0, false});
  gateway.start();

  const Medians direct = measure(upstream.port(), requests, streams, long_requests);
  const Medians through_gateway = measure(*gateway.bound_port(), requests, streams, long_requests);
  std::printf(
      "gateway bench: %d non-streamed requests (median to the whole answer), %d streamed (median to the "
      "first chunk), %d with a %zu KB conversation (median to the whole answer)\n",
      requests, streams, long_requests, long_conversation(1000).size() / 1024);
  std::printf("  direct            %8.3f ms   %8.3f ms   %8.3f ms\n", direct.whole, direct.first_chunk,
              direct.long_body);
  std::printf("  through gateway   %8.3f ms   %8.3f ms   %8.3f ms   added %+.3f ms / %+.3f ms / %+.3f ms\n",
              through_gateway.whole, through_gateway.first_chunk, through_gateway.long_body,
              through_gateway.whole - direct.whole, through_gateway.first_chunk - direct.first_chunk,
              through_gateway.long_body - direct.long_body);
  if (!nginx.empty()) {
    const std::uint16_t port = free_port();
    const pid_t pid = start_nginx(nginx, directory, port, upstream.port());
    if (pid == 0) {
      std::printf("  nginx did not start (see %s/error.log)\n", directory);
    } else {
      std::optional<Medians> measured;
      try {
        measured = measure(port, requests, streams, long_requests);
      } catch (const std::exception& error) {
        std::printf("  nginx failed: %s (see %s/error.log)\n", error.what(), directory);
      }
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      if (!measured) return 1;
      const Medians through_nginx = *measured;
      std::printf("  through nginx     %8.3f ms   %8.3f ms   %8.3f ms   added %+.3f ms / %+.3f ms / %+.3f ms\n",
                  through_nginx.whole, through_nginx.first_chunk, through_nginx.long_body,
                  through_nginx.whole - direct.whole, through_nginx.first_chunk - direct.first_chunk,
                  through_nginx.long_body - direct.long_body);
      const bool met =
          through_gateway.whole - direct.whole <= through_nginx.whole - direct.whole &&
          through_gateway.first_chunk - direct.first_chunk <= through_nginx.first_chunk - direct.first_chunk;
      std::printf("  aim (the gateway adds no more than nginx): %s\n", met ? "met" : "not met");
    }
  } else {
    std::printf("  nginx not found: no comparison\n");
  }
  runtime.block_on(gateway.shutdown());
  return 0;
}
