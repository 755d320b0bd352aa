#pragma once

// The tool server's side of the Model Context Protocol: JSON-RPC 2.0, one message a line, over a
// pair of byte streams (standard input and output in the command).
//
//   auto channel = std::make_shared<DescriptorChannel>(runtime, STDIN_FILENO, STDOUT_FILENO);
//   ProtocolOutcome outcome = co_await serve_protocol(runtime, channel, handler, [] { log("ready"); });
//
// Before "initialize" only "ping" is answered (an empty result) and the agent's version probe
// "server/discover" gets -32601; any other message ends the start with a failure text. The
// answer to "initialize" carries the handler's description with the protocol version settled
// (negotiate_protocol_version), and serving starts as soon as it is written, without waiting
// for "notifications/initialized". Each request then runs as a task of its own and its answer is
// written when ready, one whole line at a time. Methods the handler does not offer get -32601, the
// list methods of prompts and resources an empty list. "ping" is answered at once, by the reading
// loop. At most `max_in_flight` requests are worked on (or wait for their answer to be written)
// at a time; one more is answered at once with the busy error (-32000, kBusyMessage), so that
// neither threads nor pending answers grow without bound. Serving ends at the end of the input
// (answers still being worked on get a few seconds to be written) or when the runtime's shutdown
// signal is triggered (the agent's SIGINT), which counts the same.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace vantrel::commands::mcp {

// The newest protocol version this server speaks.
inline constexpr std::string_view kServerProtocolVersion = "2025-11-25";

// Requests worked on at a time; the tool server has one worker thread for each.
inline constexpr std::size_t kMaxCallsInFlight = 16;
// The error of a request beyond that bound ({} is the bound).
inline constexpr int kBusyCode = -32000;
inline constexpr std::string_view kBusyMessage =
    "Server busy: {} requests are already in progress; retry once one of them has finished";

// The version the initialize answer carries: the client's when it sorts before the server's
// own in byte order (a text that begins the other sorts first), else the server's own.
std::string negotiate_protocol_version(std::string_view requested);

// The bytes under the protocol.
class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // Some bytes into `buffer`; 0 once the input has ended or the runtime shuts down. Throws when
  // reading fails.
  virtual runtime::Task<std::size_t> read_some(std::span<char> buffer) = 0;
  // All of `bytes`, never interleaved with another write. Throws when writing fails.
  virtual runtime::Task<void> write_all(std::string bytes) = 0;
};

// A ByteChannel over two descriptors (pipes, files, terminals). One thread of its own waits for
// both, so that a quiet input or an agent that does not read its answers never holds a thread of
// the runtime; a shutdown of the runtime ends a read that would otherwise wait for ever (it gives
// 0) and fails the writes still queued. Writes are queued and written whole, in order. The
// descriptors' flags are left as they are.
class DescriptorChannel final : public ByteChannel {
 public:
  DescriptorChannel(runtime::Runtime& runtime, int input_fd, int output_fd);
  ~DescriptorChannel() override;
  DescriptorChannel(const DescriptorChannel&) = delete;
  DescriptorChannel& operator=(const DescriptorChannel&) = delete;
  runtime::Task<std::size_t> read_some(std::span<char> buffer) override;
  runtime::Task<void> write_all(std::string bytes) override;

  struct Pump;

 private:
  runtime::Runtime& runtime_;
  std::unique_ptr<Pump> pump_;
};

// What a handler answers to one request.
struct HandlerAnswer {
  enum class Kind { Result, Error, NotOffered };
  Kind kind = Kind::NotOffered;
  nlohmann::json result;  // Result
  int code = 0;           // Error
  std::string message;    // Error

  static HandlerAnswer success(nlohmann::json value) { return {Kind::Result, std::move(value), 0, {}}; }
  static HandlerAnswer failure(int code, std::string message) { return {Kind::Error, {}, code, std::move(message)}; }
  static HandlerAnswer not_offered() { return {}; }
};

class ProtocolHandler {
 public:
  virtual ~ProtocolHandler() = default;
  // The initialize result before the version is settled: capabilities, serverInfo, instructions.
  virtual nlohmann::json server_info() const = 0;
  // One request of the serving phase; may run beside others. NotOffered leaves it to the defaults.
  virtual runtime::Task<HandlerAnswer> handle_request(std::string method, nlohmann::json params) = 0;
};

struct ProtocolOutcome {
  enum class Kind { Ended, StartFailed };
  Kind kind = Kind::Ended;
  std::string failure;  // StartFailed: the reason, e.g. "connection closed: initialize request"
};

struct ProtocolOptions {
  // A line longer than this is refused without being kept (a parse error while serving).
  std::size_t max_line_bytes = 16 * 1024 * 1024;
  // After the end of the input, how long answers still being worked on may take to be written.
  std::chrono::milliseconds drain_grace{std::chrono::seconds(5)};
  // Requests worked on at a time; one more gets the busy error.
  std::size_t max_in_flight = kMaxCallsInFlight;
};

// Runs the handshake and then serves until the input ends. `initialized` is called once the
// initialize answer has been written.
// The channel is shared with the request tasks, which may outlive the serving.
runtime::Task<ProtocolOutcome> serve_protocol(runtime::Runtime& runtime, std::shared_ptr<ByteChannel> channel,
                                              std::shared_ptr<ProtocolHandler> handler,
                                              std::function<void()> initialized, ProtocolOptions options = {});

}  // namespace vantrel::commands::mcp
