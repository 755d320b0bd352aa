/*
 * Runs the protocol loop on a runtime of its own, over two pipes whose other ends the test holds.
 * Bytes written by the test reach the loop through to_server_; its answers come back through
 * from_server_, gather in pending_ and are cut at newlines; the loop's end arrives through a
 * future. A normal exchange sends the initialize line and takes its answer first, then talks,
 * closes the input and asks for the outcome, once. The rig owns all four descriptors and closes
 * those still open after the runtime has stopped.
 */
#pragma once

// A tool server in process, spoken to through two pipes as the agent speaks to it:
//
//   ProtocolRig rig(std::make_shared<McpServer>(state));
//   rig.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
//   nlohmann::json answer = rig.receive();
//   rig.close_input();
//   ProtocolOutcome outcome = rig.outcome();

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/mcp/mcp_protocol.hpp"
#include "runtime/runtime.hpp"

namespace vantrel::commands::mcp_testing {

using namespace vantrel::commands::mcp;

class ProtocolRig {
 public:
  using HandlerFactory = std::function<std::shared_ptr<ProtocolHandler>(runtime::Runtime&)>;

  explicit ProtocolRig(std::shared_ptr<ProtocolHandler> handler, ProtocolOptions options = {})
      : ProtocolRig([handler](runtime::Runtime&) { return handler; }, options) {}

  // The handler made on the rig's runtime.
  explicit ProtocolRig(const HandlerFactory& make_handler, ProtocolOptions options = {})
      : runtime({.io_threads = 2, .blocking_threads = 4, .shutdown_grace = std::chrono::seconds(2)}) {
    // O_CLOEXEC keeps the ends out of programs started meanwhile: an inherited write end would
    // hold the pipe open, and close_input() would bring no end of file.
    EXPECT_EQ(::pipe2(to_server_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_server_, O_CLOEXEC), 0);
    auto channel = std::make_shared<DescriptorChannel>(runtime, to_server_[0], from_server_[1]);
    // make_handler runs here, on the constructing thread, so what it sets up is in place once the
    // constructor returns.
    done_ = runtime.spawn(serve_protocol(
        runtime, channel, make_handler(runtime), [this] { initialized_ = true; }, options));
  }

  ~ProtocolRig() {
    close_input();
    runtime.stop();
    for (int fd : {to_server_[0], from_server_[0], from_server_[1]}) ::close(fd);
  }

  void send(std::string_view line) { write_raw(std::string(line) + "\n"); }

  void write_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t written = ::write(to_server_[1], bytes.data(), bytes.size());
      ASSERT_GT(written, 0);
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void close_input() {
    // The destructor calls this again after a test has; the -1 keeps a number that may since
    // belong to another file from being closed.
    if (to_server_[1] >= 0) ::close(to_server_[1]);
    to_server_[1] = -1;
  }

  // Closes the end the answers are read from: writes fail from now on.
  void close_output_reader() {
    if (from_server_[0] >= 0) ::close(from_server_[0]);
    from_server_[0] = -1;
  }

  // The next line the server wrote, as JSON; a failure and null after `timeout`.
  nlohmann::json receive(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::optional<std::string> line = receive_line(timeout);
    if (!line) {
      ADD_FAILURE() << "no answer within the time limit";
      return nullptr;
    }
    return nlohmann::json::parse(*line);
  }

  std::optional<std::string> receive_line(std::chrono::milliseconds timeout) {
    // One deadline for the whole call, so that output arriving in pieces does not stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // One read can bring several lines: from "a\nb\n" this returns "a" and leaves "b\n" for the
      // next call, which then needs no read.
      if (std::size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd entry{.fd = from_server_[0], .events = POLLIN, .revents = 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      ssize_t count = ::read(from_server_[0], buffer, sizeof buffer);
      if (count <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(count));
    }
  }

  // The serving's end; a failure when it does not come within `timeout`.
  ProtocolOutcome outcome(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (done_.wait_for(timeout) != std::future_status::ready) {
      ADD_FAILURE() << "the server did not stop";
      return {ProtocolOutcome::Kind::StartFailed, "did not stop"};
    }
    // get() empties the future, so this can succeed once per rig.
    return done_.get();
  }

  bool initialized() const { return initialized_; }

  runtime::Runtime runtime;

 private:
  int to_server_[2] = {-1, -1};
  int from_server_[2] = {-1, -1};
  std::string pending_;
  std::future<ProtocolOutcome> done_;
  std::atomic<bool> initialized_{false};
};

inline std::string initialize_line(std::string_view version = "2025-11-25", int id = 0) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "initialize"},
                        {"params", {{"protocolVersion", version}, {"capabilities", nlohmann::json::object()}}}}
      .dump();
}

}  // namespace vantrel::commands::mcp_testing
