#pragma once
// A language-server client for tests: blocking, over a TCP connection or a pair of pipes,
// with a time limit on every wait so that a broken server fails the test instead of hanging
// it. Requests the server sends (its watcher registration) are answered with a null result.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lsp/protocol/framing.hpp"

namespace vantrel::testing {}

namespace vantrel::lsp::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

using Json = nlohmann::json;

class TestLspClient {
 public:
  static constexpr std::chrono::milliseconds default_wait{10'000};

  // A client on a new connection to 127.0.0.1:`port`.
  static TestLspClient connect_tcp(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("cannot connect to the server");
    }
    return TestLspClient(fd, fd);
  }

  // A client that reads the server's messages from `read_fd` and writes to `write_fd`; it
  // owns both.
  TestLspClient(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  TestLspClient(TestLspClient&& other) noexcept
      : read_fd_(std::exchange(other.read_fd_, -1)),
        write_fd_(std::exchange(other.write_fd_, -1)),
        frames_(std::move(other.frames_)),
        received_(std::move(other.received_)),
        next_id_(other.next_id_) {}
  TestLspClient& operator=(TestLspClient&&) = delete;
  ~TestLspClient() { close(); }

  void close() {
    if (write_fd_ >= 0 && write_fd_ != read_fd_) ::close(write_fd_);
    if (read_fd_ >= 0) ::close(read_fd_);
    read_fd_ = write_fd_ = -1;
  }

  // Ends the client's output; the server sees the end of its input.
  void close_output() {
    if (write_fd_ == read_fd_) {
      ::shutdown(write_fd_, SHUT_WR);
    } else if (write_fd_ >= 0) {
      ::close(write_fd_);
      write_fd_ = -1;
    }
  }

  void send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(write_fd_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("cannot write to the server");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void send(const Json& message) { send_raw(frame_message(message.dump())); }

  void notify(const std::string& method, Json params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }

  // The whole response (with "result" or "error") to a new request.
  Json request_message(const std::string& method, Json params) {
    int id = next_id_++;
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    auto deadline = std::chrono::steady_clock::now() + default_wait;
    for (;;) {
      auto message = read_message(deadline);
      if (!message)
        throw std::runtime_error(timed_out_ ? "timed out waiting for the server" : "the server closed the connection");
      if (message->value("id", Json()) == id && !message->contains("method")) return *message;
      received_.push_back(std::move(*message));
    }
  }

  // The result of a new request; throws when the server answered with an error.
  Json request(const std::string& method, Json params = Json::object()) {
    Json message = request_message(method, std::move(params));
    if (message.contains("error")) throw std::runtime_error("server error: " + message["error"].dump());
    return message["result"];
  }

  // "initialize" with the workspace root, then "initialized".
  Json initialize(const std::string& root_uri, Json capabilities = Json::object()) {
    Json result =
        request("initialize", {{"processId", nullptr}, {"rootUri", root_uri}, {"capabilities", capabilities}});
    notify("initialized", Json::object());
    return result;
  }

  // Reads until a "window/logMessage" whose text contains `text`.
  Json wait_for_log(std::string_view text, std::chrono::milliseconds limit = default_wait) {
    return wait_for(
        [&](const Json& message) {
          return message.value("method", "") == "window/logMessage" &&
                 message["params"].value("message", "").find(text) != std::string::npos;
        },
        limit);
  }

  // Every message received so far, except the answers that request() returned.
  const std::vector<Json>& received() const { return received_; }

  // The texts of the "window/logMessage" notifications received so far.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> texts;
    for (const Json& message : received_) {
      if (message.value("method", "") == "window/logMessage") texts.push_back(message["params"].value("message", ""));
    }
    return texts;
  }

  // Reads until the server closes the connection; false when it is still open at the limit.
  bool wait_for_close(std::chrono::milliseconds limit = default_wait) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto message = read_message(deadline);
      if (!message) return !timed_out_;
      received_.push_back(std::move(*message));
    }
  }

  // The next message, or none at the end of the input or at the limit.
  std::optional<Json> next_message(std::chrono::milliseconds limit = default_wait) {
    return read_message(std::chrono::steady_clock::now() + limit);
  }

  // The first message, received before or now, for which `wanted` holds.
  template <typename Predicate>
  Json wait_for(Predicate wanted, std::chrono::milliseconds limit = default_wait) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (const Json& earlier : received_) {
      if (wanted(earlier)) return earlier;
    }
    for (;;) {
      auto message = read_message(deadline);
      if (!message)
        throw std::runtime_error(timed_out_ ? "timed out waiting for the server" : "the server closed the connection");
      received_.push_back(std::move(*message));
      if (wanted(received_.back())) return received_.back();
    }
  }

 private:
  std::optional<Json> read_message(std::chrono::steady_clock::time_point deadline) {
    timed_out_ = false;
    for (;;) {
      auto frame = frames_.next();
      if (!frame) throw std::runtime_error("broken framing from the server");
      if (frame.value()) {
        Json message = Json::parse(*frame.value());
        answer_server_request(message);
        return message;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{read_fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        timed_out_ = true;
        return std::nullopt;
      }
      char buffer[65536];
      ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      frames_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }

  void answer_server_request(const Json& message) {
    if (message.contains("method") && message.contains("id")) {
      send({{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", nullptr}});
    }
  }

  int read_fd_ = -1;
  int write_fd_ = -1;
  FrameReader frames_;
  std::vector<Json> received_;
  int next_id_ = 1;
  bool timed_out_ = false;
};

}  // namespace vantrel::lsp::testing
