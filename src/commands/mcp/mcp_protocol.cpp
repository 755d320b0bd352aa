/*
 * Reads JSON-RPC messages line by line from a byte channel, hands requests to a handler and writes
 * the answers back as single lines. serve_protocol first runs the handshake, then loops over
 * LineInput; a request it accepts becomes an answer_request task, and the loop and the tasks meet
 * in a shared Serving object that counts, cancels and collects them. DescriptorChannel implements
 * the channel with a Pump, whose one thread polls both descriptors and resumes the coroutine that
 * waits for a read or write. When the input ends, running tasks get a limited time to finish.
 */
#include "commands/mcp/mcp_protocol.hpp"

#include <fmt/format.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "commands/mcp/mcp_threads.hpp"
#include "lsp/protocol/json_rpc.hpp"
#include "output/debug_log.hpp"
#include "runtime/process.hpp"

namespace vantrel::commands::mcp {

namespace rpc = vantrel::lsp::rpc;
using Json = nlohmann::json;
using runtime::Task;

namespace {

constexpr std::string_view mcp_protocol_log = "MCP";
// How long the channel's thread waits before it looks at the shutdown signal again.
constexpr int poll_slice_ms = 100;

// The compact dump escapes line feeds inside strings, so the one added here is the only one and
// ends the message.
std::string as_line(const Json& message) {
  // Text that is not UTF-8 (from an answer of the service) is written as U+FFFD.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Splits the input into lines; a line longer than the limit is dropped as it comes and only
// reported.
class LineSplitter {
 public:
  struct Line {
    std::string text;
    bool too_long = false;
  };

  explicit LineSplitter(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // Input may be cut anywhere, so an unfinished line waits in pending_ for the next call. With "x"
  // pending, the bytes "ab", a line feed and "cd" queue the line "xab" and leave "cd" pending.
  void append(std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t end = bytes.find('\n');
      std::string_view part = bytes.substr(0, end);
      if (!discarding_) {
        // The line feed does not count towards the limit but a carriage return does: with a limit
        // of 4, "abcd" passes and "abcd" followed by a carriage return is dropped.
        if (pending_.size() + part.size() > max_bytes_) {
          discarding_ = true;
          pending_.clear();
          pending_.shrink_to_fit();
        } else {
          pending_.append(part);
        }
      }
      if (end == std::string_view::npos) return;
      finish_line();
      bytes.remove_prefix(end + 1);
    }
  }

  // At the end of the input: a last line without its line feed.
  void finish() {
    if (discarding_ || !pending_.empty()) finish_line();
  }

  std::optional<Line> next() {
    if (lines_.empty()) return std::nullopt;
    Line line = std::move(lines_.front());
    lines_.erase(lines_.begin());
    return line;
  }

 private:
  void finish_line() {
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    lines_.push_back(Line{std::move(pending_), discarding_});
    pending_.clear();
    discarding_ = false;
  }

  std::size_t max_bytes_;
  std::string pending_;
  bool discarding_ = false;
  std::vector<Line> lines_;
};

bool is_blank_line(std::string_view text) {
  return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string describe_unexpected(const rpc::Incoming& incoming) {
  switch (incoming.kind) {
    case rpc::Incoming::Kind::Request:
      return fmt::format("request \"{}\"", incoming.method);
    case rpc::Incoming::Kind::Notification:
      return fmt::format("notification \"{}\"", incoming.method);
    case rpc::Incoming::Kind::Response:
      return "a response";
    case rpc::Incoming::Kind::Invalid:
      break;
  }
  return "an invalid message";
}

Json default_answer(const Json& id, const std::string& method) {
  if (method == "prompts/list") return rpc::response(id, {{"prompts", Json::array()}});
  if (method == "resources/list") return rpc::response(id, {{"resources", Json::array()}});
  if (method == "resources/templates/list") return rpc::response(id, {{"resourceTemplates", Json::array()}});
  return rpc::error_response(id, rpc::ErrorCode::MethodNotFound, "Method not found");
}

// What the request tasks share with the reading loop.
struct Serving {
  // Requests spawned whose answers are not written yet; only the reading loop adds to it.
  std::atomic<std::size_t> in_flight{0};
  // Guards cancelled and running; in_flight is atomic and does without it.
  std::mutex mutex;
  std::set<std::string> cancelled;  // ids (dumped) whose answers are no longer wanted
  std::vector<std::future<void>> running;

  // Forgets the id as it finds it, so one cancellation drops one answer. Dumped ids keep the
  // number 7 and the string "7" apart.
  bool take_cancelled(const Json& id) {
    std::lock_guard lock(mutex);
    return cancelled.erase(id.dump()) > 0;
  }
};

// Everything comes by value or shared pointer, because the task may outlive serve_protocol.
// Failures of the handler are turned into an error reply, which is written after the catch block
// since co_await is not allowed inside one.
Task<void> answer_request(std::shared_ptr<ProtocolHandler> handler, std::shared_ptr<ByteChannel> channel,
                          std::shared_ptr<Serving> serving, rpc::Incoming request) {
  Json reply;
  try {
    if (request.method == "ping") {
      reply = rpc::response(request.id, Json::object());
    } else if (request.method == "initialize") {
      reply = rpc::error_response(request.id, rpc::ErrorCode::InvalidRequest, "The server is already initialized");
    } else {
      HandlerAnswer answer = co_await handler->handle_request(request.method, std::move(request.params));
      switch (answer.kind) {
        case HandlerAnswer::Kind::Result:
          reply = rpc::response(request.id, std::move(answer.result));
          break;
        case HandlerAnswer::Kind::Error:
          reply = rpc::error_response(request.id, static_cast<rpc::ErrorCode>(answer.code), answer.message);
          break;
        case HandlerAnswer::Kind::NotOffered:
          reply = default_answer(request.id, request.method);
          break;
      }
    }
  } catch (const std::exception& failure) {
    output::debug_logger::log_error(mcp_protocol_log, fmt::format("{} failed: {}", request.method, failure.what()));
    reply = rpc::error_response(request.id, rpc::ErrorCode::InternalError, "Internal error");
  }
  // A cancellation does not stop the handler; it is looked up once the reply is ready and only
  // keeps that reply from being written.
  if (!serving->take_cancelled(request.id)) {
    try {
      co_await channel->write_all(as_line(reply));
    } catch (const std::exception& failure) {
      output::debug_log(mcp_protocol_log, "writing the answer to {} failed: {}", request.method, failure.what());
    }
  }
  // The answer is out (or dropped): its memory and its place go.
  reply = Json();
  serving->in_flight.fetch_sub(1);
}

// Reads the next line; none at the end of the input.
class LineInput {
 public:
  LineInput(ByteChannel& channel, std::size_t max_bytes) : channel_(channel), lines_(max_bytes), buffer_(64 * 1024) {}

  // Queued lines go out first, and the channel is read only when none is left. A read failure
  // leaves count at 0 and so ends the input like a regular end.
  Task<std::optional<LineSplitter::Line>> next() {
    for (;;) {
      if (auto line = lines_.next()) co_return line;
      if (ended_) co_return std::nullopt;
      std::size_t count = 0;
      try {
        count = co_await channel_.read_some(buffer_);
      } catch (const std::exception& failure) {
        output::debug_log(mcp_protocol_log, "reading the input failed: {}", failure.what());
      }
      if (count == 0) {
        ended_ = true;
        lines_.finish();
        // finish may have queued a last line, which the next round returns before ended_ is looked
        // at.
        continue;
      }
      lines_.append(std::string_view(buffer_.data(), count));
    }
  }

 private:
  ByteChannel& channel_;
  LineSplitter lines_;
  std::vector<char> buffer_;  // on the heap: a coroutine frame stays small
  bool ended_ = false;
};

// The handshake: a failure text, or none once the initialize answer is written.
Task<std::optional<std::string>> handshake(LineInput& input, ByteChannel& channel, const ProtocolHandler& handler) {
  for (;;) {
    std::optional<LineSplitter::Line> line = co_await input.next();
    if (!line) co_return "connection closed: initialize request";
    if (line->too_long) co_return "expected initialize request, got a message that is too long";
    if (is_blank_line(line->text)) continue;
    Json message = Json::parse(line->text, nullptr, false);
    if (message.is_discarded()) co_return "expected initialize request, got a message that is not JSON";
    rpc::Incoming incoming = rpc::classify(std::move(message));
    if (incoming.kind == rpc::Incoming::Kind::Request && incoming.method == "ping") {
      try {
        co_await channel.write_all(as_line(rpc::response(incoming.id, Json::object())));
      } catch (const std::exception& failure) {
        co_return fmt::format("{} (sending pre-init ping response)", failure.what());
      }
      continue;
    }
    // The agent's version probe comes first; the method is unknown here, and initialize follows.
    if (incoming.kind == rpc::Incoming::Kind::Request && incoming.method == "server/discover") {
      try {
        co_await channel.write_all(as_line(default_answer(incoming.id, incoming.method)));
      } catch (const std::exception& failure) {
        co_return fmt::format("{} (sending pre-init error response)", failure.what());
      }
      continue;
    }
    if (incoming.kind != rpc::Incoming::Kind::Request || incoming.method != "initialize") {
      co_return fmt::format("expected initialize request, got {}", describe_unexpected(incoming));
    }
    Json result = handler.server_info();
    std::string requested(kServerProtocolVersion);
    if (incoming.params.is_object()) {
      auto version = incoming.params.find("protocolVersion");
      if (version != incoming.params.end() && version->is_string()) requested = version->get<std::string>();
    }
    result["protocolVersion"] = negotiate_protocol_version(requested);
    try {
      co_await channel.write_all(as_line(rpc::response(incoming.id, std::move(result))));
    } catch (const std::exception& failure) {
      co_return fmt::format("{} (sending initialize response)", failure.what());
    }
    co_return std::nullopt;
  }
}

void drop_finished(std::vector<std::future<void>>& running) {
  // A wait of zero seconds only asks whether the task is done. Without this the list would grow by
  // one future per request served.
  std::erase_if(running, [](std::future<void>& task) {
    return task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
}

}  // namespace

// The texts are compared, not looked up in a list: "1.0" comes back as it is, while "3" sorts
// after the server's version and gets that instead.
std::string negotiate_protocol_version(std::string_view requested) {
  return requested < kServerProtocolVersion ? std::string(requested) : std::string(kServerProtocolVersion);
}

// The channel's thread. A task hands it one read or one write at a time per kind and is resumed
// once it is done; the thread never blocks in a read or write (it waits in poll first, and writes
// at most PIPE_BUF bytes at a time, which a pipe reported writable always takes whole).
struct DescriptorChannel::Pump {
  // Lives in the frame of the coroutine that waits in read_some. Once resume is called the frame
  // may go on and end, so the thread must take the operation off its slot first and not touch it
  // afterwards. The same holds for a WriteOp and write_all.
  struct ReadOp {
    std::span<char> buffer;
    std::size_t count = 0;
    std::exception_ptr error;
    std::function<void()> resume;
  };
  struct WriteOp {
    std::string_view rest;
    std::exception_ptr error;
    std::function<void()> resume;
  };

  Pump(runtime::ShutdownSignal& shutdown, int input_fd, int output_fd)
      : shutdown(shutdown), input_fd(input_fd), output_fd(output_fd), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread = std::thread([this] { run(); });
  }

  // The order matters: stopping must be set before the ring, and wake may be closed only after the
  // join, because the thread polls it until then.
  ~Pump() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    ring();
    thread.join();
    ::close(wake);
  }

  // Makes wake readable, which ends a poll in progress. If the write fails because the counter is
  // full, wake is readable already and the thread wakes all the same.
  void ring() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake, &one, sizeof one);
  }

  // There is one slot, so a read must be finished before the next is submitted; LineInput awaits
  // each one.
  void submit(ReadOp* op) {
    {
      std::lock_guard lock(mutex);
      reading = op;
    }
    ring();
  }

  void submit(WriteOp* op) {
    {
      std::lock_guard lock(mutex);
      writes.push_back(op);
    }
    ring();
  }

  // Ends every queued operation: reads see the end of the input, writes fail.
  void finish_all() {
    // Called on the pump's thread only. The operations are taken out under the lock but resumed
    // without it, so that code running inside resume can submit again. A read ends with count 0
    // and no error, which read_some passes on as the end of the input.
    ReadOp* read = nullptr;
    std::deque<WriteOp*> failed;
    {
      std::lock_guard lock(mutex);
      read = std::exchange(reading, nullptr);
      failed.swap(writes);
    }
    if (read != nullptr) read->resume();
    for (WriteOp* op : failed) {
      op->error = std::make_exception_ptr(std::runtime_error("the server is shutting down"));
      op->resume();
    }
  }

  void run() {
    for (;;) {
      ReadOp* read = nullptr;
      WriteOp* write = nullptr;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        // The pointers stay good after the lock is released, because only this thread removes
        // operations.
        read = reading;
        write = writes.empty() ? nullptr : writes.front();
      }
      if (shutdown.triggered() && (read != nullptr || write != nullptr)) {
        finish_all();
        continue;
      }
      pollfd fds[3] = {{wake, POLLIN, 0}, {input_fd, POLLIN, 0}, {output_fd, POLLOUT, 0}};
      // Without a waiting read, input that is ready would make poll return at once, round after
      // round.
      if (read == nullptr) fds[1].fd = -1;  // poll skips negative descriptors
      if (write == nullptr) fds[2].fd = -1;
      // An interrupted poll leaves revents at 0, so the steps below are skipped. After other
      // errors the sleep keeps the loop from spinning.
      if (::poll(fds, 3, poll_slice_ms) < 0 && errno != EINTR) {
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_slice_ms));
        continue;
      }
      if (fds[0].revents != 0) {
        // Reading sets the counter back to 0, however many rings came; otherwise the next poll
        // would return at once.
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t ignored = ::read(wake, &count, sizeof count);
      }
      // Any event counts, not just POLLIN: after a hang-up or an error the read itself gives the
      // end or the cause.
      if (read != nullptr && fds[1].revents != 0) step_read(*read);
      if (write != nullptr && fds[2].revents != 0) step_write(*write);
    }
    finish_all();
  }

  // Returning without resume leaves the operation in its slot, and the next round tries again. A
  // count of 0 is the end of the input.
  void step_read(ReadOp& op) {
    ssize_t count = ::read(input_fd, op.buffer.data(), op.buffer.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (count < 0) {
      op.error = std::make_exception_ptr(std::system_error(errno, std::generic_category(), "read"));
    } else {
      op.count = static_cast<std::size_t>(count);
    }
    {
      std::lock_guard lock(mutex);
      // The slot is emptied before resume, since the coroutine may submit its next read right away
      // and clearing it later would lose that one.
      reading = nullptr;
    }
    op.resume();
  }

  // Writes one piece and leaves the operation at the front until all of it is out, so no other
  // answer gets in between. With a PIPE_BUF of 4096 and a pipe that takes each piece whole, 10000
  // bytes go out as 4096, 4096 and 1808, with a poll before each.
  void step_write(WriteOp& op) {
    const std::size_t size = std::min<std::size_t>(op.rest.size(), PIPE_BUF);
    ssize_t written = runtime::write_without_sigpipe(output_fd, op.rest.data(), size);
    if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (written < 0) {
      op.error = std::make_exception_ptr(std::system_error(errno, std::generic_category(), "write"));
    } else {
      op.rest.remove_prefix(static_cast<std::size_t>(written));
      if (!op.rest.empty()) return;
    }
    {
      std::lock_guard lock(mutex);
      writes.pop_front();
    }
    op.resume();
  }

  runtime::ShutdownSignal& shutdown;
  const int input_fd;
  const int output_fd;
  const int wake;
  // Guards reading, writes and stopping.
  std::mutex mutex;
  ReadOp* reading = nullptr;
  std::deque<WriteOp*> writes;
  bool stopping = false;
  std::thread thread;
};

// The runtime must outlive the channel: the pump's thread keeps a reference to its shutdown
// signal.
DescriptorChannel::DescriptorChannel(runtime::Runtime& runtime, int input_fd, int output_fd)
    : runtime_(runtime), pump_(std::make_unique<Pump>(runtime.shutdown_signal(), input_fd, output_fd)) {}

// Defined here because unique_ptr needs the full Pump to delete it.
DescriptorChannel::~DescriptorChannel() = default;

Task<std::size_t> DescriptorChannel::read_some(std::span<char> buffer) {
  if (runtime_.shutdown_signal().triggered()) co_return 0;
  Pump::ReadOp op{.buffer = buffer};
  co_await resume_when_called(runtime_, [&](std::function<void()> resume) {
    op.resume = std::move(resume);
    pump_->submit(&op);
  });
  if (op.error) std::rethrow_exception(op.error);
  co_return op.count;
}

Task<void> DescriptorChannel::write_all(std::string bytes) {
  if (bytes.empty()) co_return;
  if (runtime_.shutdown_signal().triggered()) throw std::runtime_error("the server is shutting down");
  // rest views the parameter bytes, which was taken by value and so lives in this frame until the
  // write is done.
  Pump::WriteOp op{.rest = bytes};
  co_await resume_when_called(runtime_, [&](std::function<void()> resume) {
    op.resume = std::move(resume);
    pump_->submit(&op);
  });
  if (op.error) std::rethrow_exception(op.error);
}

Task<ProtocolOutcome> serve_protocol(runtime::Runtime& runtime, std::shared_ptr<ByteChannel> channel,
                                     std::shared_ptr<ProtocolHandler> handler, std::function<void()> initialized,
                                     ProtocolOptions options) {
  LineInput input(*channel, options.max_line_bytes);
  if (std::optional<std::string> failure = co_await handshake(input, *channel, *handler)) {
    co_return ProtocolOutcome{ProtocolOutcome::Kind::StartFailed, std::move(*failure)};
  }
  if (initialized) initialized();

  auto serving = std::make_shared<Serving>();
  // One loop reads all messages, and only what it spawns runs beside it, so a refusal, a ping or a
  // parse error holds up reading until its answer is written.
  for (;;) {
    std::optional<LineSplitter::Line> line = co_await input.next();
    if (!line) break;
    if (!line->too_long && is_blank_line(line->text)) continue;
    // A line that was too long has no text left; a discarded value sends it down the same path as
    // broken JSON.
    Json message = line->too_long ? Json(Json::value_t::discarded) : Json::parse(line->text, nullptr, false);
    if (message.is_discarded()) {
      try {
        co_await channel->write_all(as_line(rpc::error_response(nullptr, rpc::ErrorCode::ParseError, "Parse error")));
      } catch (const std::exception& failure) {
        output::debug_log(mcp_protocol_log, "writing a parse error failed: {}", failure.what());
      }
      continue;
    }
    rpc::Incoming incoming = rpc::classify(std::move(message));
    switch (incoming.kind) {
      case rpc::Incoming::Kind::Request: {
        // A ping is answered here, ahead of whatever is being worked on.
        if (incoming.method == "ping" || serving->in_flight.load() >= options.max_in_flight) {
          const Json reply = incoming.method == "ping"
                                 ? rpc::response(incoming.id, Json::object())
                                 : rpc::error_response(incoming.id, static_cast<rpc::ErrorCode>(kBusyCode),
                                                       fmt::format(fmt::runtime(kBusyMessage), options.max_in_flight));
          if (incoming.method != "ping") {
            output::debug_log(mcp_protocol_log, "{} refused: {} requests in progress", incoming.method,
                              options.max_in_flight);
          }
          try {
            co_await channel->write_all(as_line(reply));
          } catch (const std::exception& failure) {
            output::debug_log(mcp_protocol_log, "writing the answer to {} failed: {}", incoming.method, failure.what());
          }
          break;
        }
        // Counted before the spawn: a task that finished inside it would otherwise take the
        // counter below 0. Only this loop adds, so the bound checked above still holds.
        serving->in_flight.fetch_add(1);
        // The task may run its first steps inside spawn: the lock is not held meanwhile.
        std::future<void> task = runtime.spawn(answer_request(handler, channel, serving, std::move(incoming)));
        std::lock_guard lock(serving->mutex);
        drop_finished(serving->running);
        serving->running.push_back(std::move(task));
        break;
      }
      case rpc::Incoming::Kind::Notification:
        if (incoming.method == "notifications/cancelled" && incoming.params.is_object()) {
          auto id = incoming.params.find("requestId");
          if (id != incoming.params.end() && (id->is_string() || id->is_number_integer())) {
            std::lock_guard lock(serving->mutex);
            // Ids of requests answered already would stay for ever: the set is kept small.
            if (serving->cancelled.size() >= 1024) serving->cancelled.clear();
            serving->cancelled.insert(id->dump());
          }
        }
        break;
      case rpc::Incoming::Kind::Response:
        break;
      case rpc::Incoming::Kind::Invalid:
        try {
          co_await channel->write_all(
              as_line(rpc::error_response(incoming.id, rpc::ErrorCode::InvalidRequest, "Invalid request")));
        } catch (const std::exception& failure) {
          output::debug_log(mcp_protocol_log, "writing an error failed: {}", failure.what());
        }
        break;
    }
  }

  // At the end of the input the answers being worked on may still be written; after an
  // interrupt nothing is waited for.
  if (!runtime.shutdown_signal().triggered()) {
    // The tasks lock the same mutex in take_cancelled, so waiting for them under the lock could
    // keep them from finishing.
    std::vector<std::future<void>> running;
    {
      std::lock_guard lock(serving->mutex);
      running.swap(serving->running);
    }
    // One deadline for all tasks together: with the default of 5 seconds, three slow ones still
    // cost 5, not 15.
    const auto deadline = std::chrono::steady_clock::now() + options.drain_grace;
    co_await runtime.run_blocking([&] {
      for (std::future<void>& task : running) {
        if (runtime.shutdown_signal().triggered()) break;
        task.wait_until(deadline);
      }
    });
  }
  co_return ProtocolOutcome{};
}

}  // namespace vantrel::commands::mcp
