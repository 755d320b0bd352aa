#include "lsp/server/connection.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "lsp/backend/backend.hpp"
#include "lsp/protocol/framing.hpp"
#include "lsp/protocol/json_rpc.hpp"
#include "lsp/server/method_dispatch.hpp"
#include "output/debug_log.hpp"
#include "runtime/parallel.hpp"

namespace vantrel::lsp {

namespace asio = boost::asio;
using Json = nlohmann::json;
using runtime::Task;

namespace {

constexpr std::string_view connection_log = "LSP";

// Invalid UTF-8 (a symbol name cut from a broken file) is written as U+FFFD rather than
// failing the whole message.
std::string framed(const Json& message) {
  return frame_message(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The protocol side of one connection: reads and answers the client's messages, and is the
// channel through which the Backend talks to the client.
class Connection final : public ClientChannel, public std::enable_shared_from_this<Connection> {
  using Doorbell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  using AnswerSlot = asio::experimental::concurrent_channel<void(boost::system::error_code, Json)>;

 public:
  Connection(asio::any_io_executor executor, ByteStream& stream)
      : executor_(std::move(executor)), stream_(stream), doorbell_(executor_, 1) {}

  Task<void> run(runtime::Runtime& runtime, BackendStateSlot state) {
    Backend backend(runtime, ClientHandle(shared_from_this()), std::move(state));
    co_await runtime::all_of(read_messages(backend), write_messages());
  }

  Task<void> notify(std::string method, Json params) override {
    enqueue(framed(rpc::notification(method, std::move(params))), Origin::Server);
    co_return;
  }

  Task<Result<Json>> request(std::string method, Json params) override {
    auto answer = std::make_shared<AnswerSlot>(executor_, 1);
    std::int64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      if (input_ended_) co_return AppError::other("the connection has ended");
      id = next_request_id_++;
      pending_answers_[id] = answer;
    }
    enqueue(framed(rpc::request(id, method, std::move(params))), Origin::Server);
    auto [error, message] = co_await answer->async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) co_return AppError::other("the connection ended before the client answered");
    if (message.contains("error")) {
      const Json& failure = message["error"];
      co_return AppError::other(failure.is_object() && failure.contains("message") && failure["message"].is_string()
                                    ? failure["message"].get<std::string>()
                                    : failure.dump());
    }
    co_return message.value("result", Json());
  }

 private:
  // Answers go out at once; what the server starts itself waits for "initialized".
  enum class Origin { Answer, Server };

  void enqueue(std::string frame, Origin origin) {
    {
      std::lock_guard lock(mutex_);
      if (writer_done_) return;
      if (origin == Origin::Server && !client_ready_) {
        held_.push_back(std::move(frame));
        return;
      }
      outgoing_.push_back(std::move(frame));
    }
    doorbell_.try_send(boost::system::error_code());
  }

  void release_held_messages() {
    {
      std::lock_guard lock(mutex_);
      client_ready_ = true;
      for (std::string& frame : held_) outgoing_.push_back(std::move(frame));
      held_.clear();
    }
    doorbell_.try_send(boost::system::error_code());
  }

  // Writes what is queued until the reading side has ended and the queue is empty. After a
  // failed write the rest is dropped: the client is gone.
  Task<void> write_messages() {
    bool broken = false;
    for (;;) {
      std::deque<std::string> batch;
      {
        std::lock_guard lock(mutex_);
        batch.swap(outgoing_);
        if (batch.empty() && input_ended_) {
          writer_done_ = true;
          break;
        }
      }
      if (batch.empty()) {
        co_await doorbell_.async_receive(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      for (const std::string& frame : batch) {
        if (broken) break;
        try {
          co_await stream_.write_all(frame);
        } catch (const std::exception& error) {
          output::debug_log(connection_log, "write failed: {}", error.what());
          broken = true;
        }
      }
    }
  }

  Task<void> read_messages(Backend& backend) {
    FrameReader frames;
    std::array<char, 64 * 1024> buffer{};
    for (bool more = true; more;) {
      auto next = frames.next();
      if (!next) {
        output::debug_log(connection_log, "closing connection: {}", next.error().message());
        break;
      }
      if (next.value()) {
        more = co_await handle(backend, std::move(*next.value()));
        continue;
      }
      std::size_t count = 0;
      try {
        count = co_await stream_.read_some(buffer);
      } catch (const std::exception& error) {
        output::debug_log(connection_log, "read failed: {}", error.what());
      }
      if (count == 0) break;
      frames.append(std::string_view(buffer.data(), count));
    }
    end_input();
  }

  // No more answers will arrive: waiting requests fail, the writer finishes the queue.
  void end_input() {
    std::map<std::int64_t, std::shared_ptr<AnswerSlot>> pending;
    {
      std::lock_guard lock(mutex_);
      input_ended_ = true;
      pending.swap(pending_answers_);
    }
    for (auto& [id, answer] : pending) answer->close();
    doorbell_.try_send(boost::system::error_code());
  }

  // False when the client has said "exit".
  Task<bool> handle(Backend& backend, std::string body) {
    Json message = Json::parse(body, nullptr, false);
    if (message.is_discarded()) {
      enqueue(framed(rpc::error_response(nullptr, rpc::ErrorCode::ParseError, "Parse error")), Origin::Answer);
      co_return true;
    }
    rpc::Incoming incoming = rpc::classify(std::move(message));
    switch (incoming.kind) {
      case rpc::Incoming::Kind::Request:
        co_await answer_request(backend, incoming);
        co_return true;
      case rpc::Incoming::Kind::Notification:
        if (incoming.method == "exit") co_return false;
        co_await take_notification(backend, incoming);
        co_return true;
      case rpc::Incoming::Kind::Response:
        settle_answer(incoming);
        co_return true;
      case rpc::Incoming::Kind::Invalid:
        break;
    }
    enqueue(framed(rpc::error_response(incoming.id, rpc::ErrorCode::InvalidRequest, "Invalid request")),
            Origin::Answer);
    co_return true;
  }

  Task<void> answer_request(Backend& backend, const rpc::Incoming& request) {
    if (shutdown_requested_) {
      enqueue(framed(rpc::error_response(request.id, rpc::ErrorCode::InvalidRequest, "Server is shutting down")),
              Origin::Answer);
      co_return;
    }
    Json reply;
    try {
      RequestAnswer answer = co_await dispatch_request(backend, request.method, request.params);
      switch (answer.outcome) {
        case Dispatched::Handled:
          reply = rpc::response(request.id, std::move(answer.result));
          break;
        case Dispatched::UnknownMethod:
          reply = rpc::error_response(request.id, rpc::ErrorCode::MethodNotFound, "Method not found");
          break;
        case Dispatched::InvalidParams:
          reply = rpc::error_response(request.id, rpc::ErrorCode::InvalidParams, "Invalid params");
          break;
      }
    } catch (const std::exception& failure) {
      output::debug_logger::log_error(connection_log, fmt::format("{} failed: {}", request.method, failure.what()));
      reply = rpc::error_response(request.id, rpc::ErrorCode::InternalError, "Internal error");
    }
    enqueue(framed(reply), Origin::Answer);
    if (request.method == "shutdown") shutdown_requested_ = true;
  }

  Task<void> take_notification(Backend& backend, const rpc::Incoming& notification) {
    if (notification.method == "initialized") release_held_messages();
    try {
      Dispatched outcome = co_await dispatch_notification(backend, notification.method, notification.params);
      if (outcome == Dispatched::InvalidParams) {
        output::debug_log(connection_log, "ignoring {} with invalid params", notification.method);
      }
    } catch (const std::exception& failure) {
      output::debug_logger::log_error(connection_log,
                                      fmt::format("{} failed: {}", notification.method, failure.what()));
    }
  }

  void settle_answer(const rpc::Incoming& response) {
    if (!response.id.is_number_integer()) return;
    std::shared_ptr<AnswerSlot> answer;
    {
      std::lock_guard lock(mutex_);
      auto found = pending_answers_.find(response.id.get<std::int64_t>());
      if (found == pending_answers_.end()) return;
      answer = found->second;
      pending_answers_.erase(found);
    }
    Json message = response.error ? Json{{"error", *response.error}} : Json{{"result", response.result}};
    answer->try_send(boost::system::error_code(), std::move(message));
  }

  asio::any_io_executor executor_;
  ByteStream& stream_;
  Doorbell doorbell_;                // rung whenever there is something to write or the input has ended
  bool shutdown_requested_ = false;  // only the reading side uses it

  std::mutex mutex_;  // guards everything below
  std::deque<std::string> outgoing_;
  std::deque<std::string> held_;
  bool client_ready_ = false;
  bool input_ended_ = false;
  bool writer_done_ = false;
  std::int64_t next_request_id_ = 1;
  std::map<std::int64_t, std::shared_ptr<AnswerSlot>> pending_answers_;
};

}  // namespace

Task<void> serve_stream(runtime::Runtime& runtime, ByteStream& stream, BackendStateSlot state) {
  auto connection = std::make_shared<Connection>(co_await asio::this_coro::executor, stream);
  co_await connection->run(runtime, std::move(state));
}

}  // namespace vantrel::lsp
