#include "runtime/http_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "errors/exception_text.hpp"
#include "output/debug_log.hpp"
#include "runtime/asio.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/heap_trim.hpp"
#include "runtime/http_server_state.hpp"
#include "runtime/parallel.hpp"
#include "runtime/unique_fd.hpp"
#include "text/decimal.hpp"

namespace vantrel::runtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::as_tuple;
using asio::use_awaitable;
using http_internal::Connection;
using http_internal::Route;
using http_internal::write_response;

namespace {

constexpr std::size_t header_limit = 64 * 1024;
// The most of a request's body one read takes (beast reads no more at once either).
constexpr std::size_t body_read_size = 64 * 1024;
// After refusing a request, read and drop what the client still sends (at most this much, for at
// most this long, until it pauses), so that it reads the refusal instead of a connection reset:
// closing a socket with unread bytes resets the connection, and a client that writes its whole
// body before reading (as most do) then loses the answer. The bound covers bodies well past the
// largest limit of the program's servers (32 MiB), at loopback speed well within the time.
constexpr std::size_t discard_limit = 64 * 1024 * 1024;
constexpr auto discard_time_limit = std::chrono::seconds(5);
constexpr auto discard_pause = std::chrono::milliseconds(250);

enum class ReadOutcome { request, closed, too_large, malformed };

bool is_http_error(const beast::error_code& error) {
  return error.category() == make_error_code(http::error::bad_target).category();
}

bool expects_continue(const http::request<http::string_body>& message) {
  return beast::iequals(message[http::field::expect], "100-continue");
}

void log_handler_failure(const HttpRequest& request) {
  output::debug_log("HTTP", "handler for {} {} failed: {}", request.method, request.path,
                    current_exception_text("unknown exception"));
}

HttpRequest to_request(http::request<http::string_body>& message) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  std::tie(request.path, request.query) = split_target(request.target);
  request.query_params = parse_query(request.query);
  request.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) request.headers.add(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body());
  return request;
}

}  // namespace

namespace {

using State = HttpServer::State;
using RequestParser = http::request_parser<http::string_body>;

ReadOutcome classify_read_error(const beast::error_code& error) {
  if (!error) return ReadOutcome::request;
  if (error == http::error::body_limit) return ReadOutcome::too_large;
  if (error == http::error::end_of_stream || error == http::error::partial_message) return ReadOutcome::closed;
  if (is_http_error(error)) return ReadOutcome::malformed;
  return ReadOutcome::closed;
}

// Straight from the socket: the stream's own time limit is not used (the watchdog keeps the time),
// and its layer cost every request's read an operation of its own.
Task<ReadOutcome> read_header(State& state, Connection& connection, beast::flat_buffer& buffer, RequestParser& parser) {
  connection.expect_within(state.options.idle_timeout);
  auto [error, ignored] =
      co_await http::async_read_header(connection.stream.socket(), buffer, parser, as_tuple(use_awaitable));
  connection.settle();
  co_return classify_read_error(error);
}

// Parses what the buffer already holds of the body (usually all of it: it came with the header),
// so that a complete request needs no asynchronous read. beast completes a read that has nothing
// to wait for with a post, which from an I/O thread wakes another one.
void parse_buffered(RequestParser& parser, beast::flat_buffer& buffer, beast::error_code& error) {
  parser.eager(true);
  while (!parser.is_done() && buffer.size() > 0) {
    const std::size_t used = parser.put(buffer.data(), error);
    buffer.consume(used);
    if (error == http::error::need_more) {
      error = {};
      break;
    }
    if (error || used == 0) break;
  }
}

// Reads the body of a request whose header was read and accepted.
Task<ReadOutcome> read_body(State& state, Connection& connection, beast::flat_buffer& buffer, RequestParser& parser) {
  beast::error_code error;
  if (!parser.is_done() && expects_continue(parser.get())) {
    http::response<http::empty_body> go_on{http::status::continue_, 11};
    connection.expect_within(state.options.idle_timeout);
    auto [write_error, written] = co_await http::async_write(connection.stream, go_on, as_tuple(use_awaitable));
    connection.settle();
    error = write_error;
  }
  if (!error && !parser.is_done()) parse_buffered(parser, buffer, error);
  if (!error && !parser.is_done()) {
    // Room for up to 64 KiB of the body per read. The parser empties the buffer after each read,
    // so it would otherwise keep its first size and take a long body 512 bytes at a time.
    const std::uint64_t rest = parser.content_length_remaining().value_or(body_read_size);
    buffer.reserve(buffer.size() + static_cast<std::size_t>(std::min<std::uint64_t>(rest, body_read_size)));
    connection.expect_within(state.options.idle_timeout);
    auto [read_error, read] = co_await http::async_read(connection.stream, buffer, parser, as_tuple(use_awaitable));
    connection.settle();
    error = read_error;
  }
  co_return classify_read_error(error);
}

// Reads and drops what the client still sends after a refusal, for a short while.
Task<void> discard_rest(Connection& connection) {
  beast::error_code ignored;
  connection.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  const auto deadline = std::chrono::steady_clock::now() + discard_time_limit;
  std::array<char, 64 * 1024> scratch;
  for (std::size_t total = 0; total < discard_limit && std::chrono::steady_clock::now() < deadline;) {
    connection.stream.expires_after(discard_pause);
    auto [error, read] = co_await connection.stream.async_read_some(asio::buffer(scratch), as_tuple(use_awaitable));
    if (error) break;
    total += read;
  }
}

Task<void> refuse_with(State& state, Connection& connection, const HttpResponse& response) {
  if (!response.drop_connection) co_await write_response(state, connection, response, false);
  co_await discard_rest(connection);
}

Task<void> refuse(State& state, Connection& connection, int status, std::string text) {
  co_await refuse_with(state, connection, HttpResponse::text(status, std::move(text)));
}

// Answers with a plain handler. True when the connection stays open for another request.
Task<bool> answer(State& state, Connection& connection, const HttpRequest& request, HttpHandler handler,
                  bool keep_alive) {
  std::optional<HttpResponse> response;
  try {
    response = co_await handler(request);
  } catch (...) {
    if (state.stopping) throw;  // cancelled by a forced stop
    log_handler_failure(request);
  }
  if (!response) response = HttpResponse::text(500, "Internal Server Error\n");
  if (response->drop_connection) co_return false;
  // A stop that began while the handler ran closes the connection after this answer.
  const bool keep_open = keep_alive && !state.stopping;
  co_return co_await write_response(state, connection, *response, keep_open) && keep_open;
}

// Answers with a stream handler. True when the connection stays open for another request.
Task<bool> answer_stream(State& state, Connection& connection, HttpRequest& request, const HttpStreamHandler& handler,
                         bool keep_alive) {
  ResponseStream::Impl impl{state, connection, keep_alive};
  ResponseStream stream(impl);
  bool failed = false;
  try {
    co_await handler(request, stream);
  } catch (...) {
    if (state.stopping) throw;
    log_handler_failure(request);
    failed = true;
  }
  if (failed && !impl.started) {
    co_await write_response(state, connection, HttpResponse::text(500, "Internal Server Error\n"), false);
    co_return false;
  }
  // A stream broken off by a failing handler, or on purpose, must not look complete to the client.
  if (failed || impl.aborted) co_return false;
  co_return co_await stream.finish() && impl.keep_alive;
}

Task<void> exchange_requests(State& state, Connection& connection) {
  beast::flat_buffer buffer;
  for (;;) {
    connection.busy = false;
    if (state.stopping) co_return;
    RequestParser parser;
    parser.header_limit(header_limit);
    // The limit is applied after the header: a refusal by the route's check comes first.
    parser.body_limit(boost::none);
    ReadOutcome outcome = co_await read_header(state, connection, buffer, parser);
    connection.busy = true;
    if (outcome == ReadOutcome::closed) co_return;
    if (outcome == ReadOutcome::malformed) co_return co_await refuse(state, connection, 400, "Bad Request\n");
    const std::string method(parser.get().method_string());
    const std::string path = split_target(parser.get().target()).first;
    const std::shared_ptr<const Route> route = state.find_route(method, path);
    if (route && route->header_check) {
      std::optional<HttpResponse> refusal = route->header_check(to_request(parser.get()));
      if (refusal) co_return co_await refuse_with(state, connection, *refusal);
    }
    const std::size_t limit = state.options.body_limit;
    if (parser.content_length() && *parser.content_length() > limit) outcome = ReadOutcome::too_large;
    if (outcome == ReadOutcome::request) {
      parser.body_limit(limit);
      outcome = co_await read_body(state, connection, buffer, parser);
    }
    switch (outcome) {
      case ReadOutcome::closed:
        co_return;
      case ReadOutcome::too_large: {
        HttpResponse refusal{413, {{"Content-Type", state.options.too_large_type}}, state.options.too_large_text};
        co_return co_await refuse_with(state, connection, refusal);
      }
      case ReadOutcome::malformed:
        co_return co_await refuse(state, connection, 400, "Bad Request\n");
      case ReadOutcome::request:
        break;
    }
    const bool keep_alive = parser.get().keep_alive() && !state.stopping;
    HttpRequest request = to_request(parser.get());
    // What a handler made of a large body is freed by now, but the allocator would keep it.
    const bool large = request.body.size() >= large_body_bytes;
    bool keep_open = false;
    if (route && route->stream_handler) {
      keep_open = co_await answer_stream(state, connection, request, route->stream_handler, keep_alive);
    } else {
      HttpHandler handler = route ? route->handler : state.current_fallback();
      keep_open = co_await answer(state, connection, request, std::move(handler), keep_alive);
    }
    if (large) trim_heap_soon();
    if (!keep_open) co_return;
  }
}

Task<void> serve(std::shared_ptr<State> state, std::shared_ptr<Connection> connection, AsyncSemaphore::Permit permit) {
  // Another user's client gets no answer at all. The lookup runs off the I/O threads.
  const bool own_user = co_await check_client_is_own_user(state->runtime, connection->stream.socket().native_handle(),
                                                          state->options.client_owner);
  permit.release();
  if (!own_user) {
    output::debug_log("HTTP", "closed a connection of another user on port {}", state->port.load());
    connection->close();
    state->forget(connection);
    co_return;
  }
  try {
    co_await exchange_requests(*state, *connection);
  } catch (...) {
    // Cancelled by a stop, or the client went away: either way the connection ends here.
    output::debug_log("HTTP", "connection on port {} ended: {}", state->port.load(),
                      current_exception_text("unknown exception"));
  }
  connection->close();
  state->forget(connection);
}

Task<void> accept_connections(std::shared_ptr<State> state) {
  for (;;) {
    // No connection leaves the kernel's queue while too many wait for their owner check.
    AsyncSemaphore::Permit permit = co_await state->unchecked.acquire();
    auto [error, socket] = co_await state->acceptor.async_accept(asio::make_strand(state->io), as_tuple(use_awaitable));
    if (state->stopping || !state->acceptor.is_open()) break;
    if (error) {
      // Out of descriptors or a connection that died in the backlog: try again shortly.
      co_await sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    set_close_on_exec(socket.native_handle());
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.non_blocking(true, ignored);  // the answers' writes try the socket first (send_buffers)
    auto connection = std::make_shared<Connection>(std::move(socket));
    if (!state->adopt(connection)) {
      connection->close();
      break;
    }
    // The completion handler keeps the connection, and with it the cancellation signal the
    // task's slot is bound to, alive until the task has cleared that slot: a stop that held the
    // last reference freed the signal under the ending task. The task is started on the
    // connection's strand, where a stop's abort emits that signal: started from here, binding
    // the slot raced with an abort of the connection just adopted.
    asio::dispatch(connection->stream.get_executor(), [state, connection, permit = std::move(permit)]() mutable {
      asio::co_spawn(connection->stream.get_executor(), serve(state, connection, std::move(permit)),
                     asio::bind_cancellation_slot(connection->cancel.slot(), [connection](std::exception_ptr) {}));
    });
  }
  state->accept_loop_ended();
}

// Starts the stop when the runtime shuts down; ends early when the server stops first.
Task<void> stop_on_runtime_shutdown(std::shared_ptr<State> state) {
  co_await first_of(state->runtime_shutdown.wait(), state->stop_requested.wait());
  state->begin_stop();
}

}  // namespace

HttpServer::HttpServer(Runtime& runtime, HttpServerOptions options)
    : runtime_(runtime), state_(std::make_shared<State>(runtime, options)) {
  state_->weak_self = state_;
}

HttpServer::~HttpServer() {
  stop();
}

void HttpServer::route(std::string method, std::string path, HttpHandler handler, HttpHeaderCheck check) {
  state_->add_route({std::move(method), std::move(path), std::move(handler), {}, std::move(check)});
}

void HttpServer::stream_route(std::string method, std::string path, HttpStreamHandler handler) {
  state_->add_route({std::move(method), std::move(path), {}, std::move(handler), {}});
}

void HttpServer::fallback(HttpHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(handler);
}

void HttpServer::start() {
  State& state = *state_;
  {
    std::lock_guard lock(state.mutex);
    if (state.started) throw std::logic_error("HttpServer::start called twice");
  }
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), state.options.port);
  beast::error_code error;
  state.acceptor.open(endpoint.protocol(), error);
  // The agent and every other child must not hold this port open after this process is gone.
  if (!error && !set_close_on_exec(state.acceptor.native_handle()))
    error = beast::error_code(errno, boost::system::system_category());
  if (!error) state.acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) state.acceptor.bind(endpoint, error);
  if (!error) state.acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    throw std::system_error(static_cast<std::error_code>(error),
                            "cannot listen on 127.0.0.1:" + std::to_string(state.options.port));
  }
  state.port = state.acceptor.local_endpoint().port();
  {
    std::lock_guard lock(state.mutex);
    state.started = true;
    state.accepting = true;
  }
  asio::co_spawn(state.strand, accept_connections(state_), asio::detached);
  asio::co_spawn(state.strand, stop_on_runtime_shutdown(state_), asio::detached);
}

std::uint16_t HttpServer::port() const {
  return state_->port;
}

std::string HttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

void HttpServer::stop() {
  State& state = *state_;
  {
    std::lock_guard lock(state.mutex);
    if (!state.started) return;
  }
  if (runtime_.on_io_thread()) throw std::logic_error("HttpServer::stop called on an I/O thread");
  state.begin_stop();
  std::unique_lock lock(state.mutex);
  // When the runtime has already stopped, nothing would run the stop: the io_context cleans up.
  while (!state.drained_locked() && !state.io.stopped()) {
    state.drained.wait_for(lock, std::chrono::milliseconds(50));
  }
}

}  // namespace vantrel::runtime
