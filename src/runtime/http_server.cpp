#include "runtime/http_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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

#include "output/debug_log.hpp"
#include "runtime/asio.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/heap_trim.hpp"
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

struct Route {
  std::string method;
  std::string path;
  HttpHandler handler;               // set for a plain route
  HttpStreamHandler stream_handler;  // set for a stream route
  HttpHeaderCheck header_check;      // optional, before the body is read
};

// One accepted connection. Everything here is touched only on the connection's strand.
//
// The time limit of a read or write (`idle_timeout`) is one watchdog timer per connection rather
// than beast's timer per operation: beast arms a timer before every read or write and cancels it
// after, which costs a timer-queue change, often a timerfd update, and a cancelled completion
// through the scheduler on each. Here an operation only moves the deadline forward; the
// watchdog's wait is set again only when it fires before the deadline (or for a nearer one), and
// a deadline that passes while an operation waits closes the socket, which ends that operation
// with an error as beast's time-out did. Between operations (a handler at work) no deadline runs.
struct Connection : std::enable_shared_from_this<Connection> {
  using Clock = std::chrono::steady_clock;

  explicit Connection(tcp::socket socket) : stream(std::move(socket)), watchdog(stream.get_executor()) {}

  void close() {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
    deadline = Clock::time_point::max();
    watchdog.cancel();
  }

  // The next read or write must end within `limit`.
  void expect_within(std::chrono::milliseconds limit) {
    deadline = Clock::now() + limit;
    if (!watching || deadline < watched) watch();
  }
  // The awaited read or write has ended: no deadline until the next one.
  void settle() { deadline = Clock::time_point::max(); }

  void watch() {
    watching = true;
    watched = deadline;
    const std::uint64_t round = ++watch_round;
    watchdog.expires_at(watched);
    watchdog.async_wait([weak = weak_from_this(), round](const beast::error_code& error) {
      const std::shared_ptr<Connection> self = weak.lock();
      if (!self || round != self->watch_round) return;  // replaced by a nearer deadline
      self->watching = false;
      if (error || self->deadline == Clock::time_point::max()) return;
      if (Clock::now() < self->deadline) return self->watch();
      self->close();  // the waiting read or write fails
    });
  }
  // Cancels whatever the connection's coroutine awaits, then closes the socket.
  void abort() {
    cancel.emit(asio::cancellation_type::terminal);
    close();
  }

  beast::tcp_stream stream;
  asio::steady_timer watchdog;
  Clock::time_point deadline = Clock::time_point::max();  // max: no read or write awaited
  Clock::time_point watched;                              // the watchdog's expiry while `watching`
  std::uint64_t watch_round = 0;
  bool watching = false;
  asio::cancellation_signal cancel;
  bool busy = false;  // between reading a request and finishing its answer
};

enum class ReadOutcome { request, closed, too_large, malformed };

bool is_http_error(const beast::error_code& error) {
  return error.category() == make_error_code(http::error::bad_target).category();
}

bool expects_continue(const http::request<http::string_body>& message) {
  return beast::iequals(message[http::field::expect], "100-continue");
}

// The text of the exception being handled, for the debug log.
std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

void log_handler_failure(const HttpRequest& request) {
  output::debug_log("HTTP", "handler for {} {} failed: {}", request.method, request.path, current_exception_text());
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

struct HttpServer::State {
  State(Runtime& runtime, HttpServerOptions options)
      : runtime(runtime),
        io(RuntimeAccess::io_context(runtime)),
        runtime_shutdown(runtime.shutdown_signal()),
        options(options),
        strand(asio::make_strand(io)),
        acceptor(strand),
        grace_timer(strand) {}

  // The route that takes a request; shared, so a route replaced meanwhile stays whole for it.
  std::shared_ptr<const Route> find_route(std::string_view method, std::string_view path) {
    std::lock_guard lock(mutex);
    const std::shared_ptr<const Route>* best = nullptr;
    std::size_t best_rank = 0;
    for (const std::shared_ptr<const Route>& route : routes) {
      if (route->method != "*" && route->method != method) continue;
      const std::size_t rank = path_match_rank(route->path, path);
      if (rank != 0 && rank >= best_rank) {
        best = &route;
        best_rank = rank;
      }
    }
    return best ? *best : nullptr;
  }

  void add_route(Route route) {
    std::lock_guard lock(mutex);
    std::erase_if(routes, [&](const auto& r) { return r->method == route.method && r->path == route.path; });
    routes.push_back(std::make_shared<const Route>(std::move(route)));
  }

  HttpHandler current_fallback() {
    std::lock_guard lock(mutex);
    return fallback;
  }

  bool drained_locked() const { return connections.empty() && !accepting; }

  // Takes a new connection unless the server is stopping.
  bool adopt(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    connections.insert(connection);
    return true;
  }

  void forget(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex);
    connections.erase(connection);
    notify_if_drained_locked();
  }

  void accept_loop_ended() {
    std::lock_guard lock(mutex);
    accepting = false;
    notify_if_drained_locked();
  }

  void notify_if_drained_locked() {
    if (!drained_locked()) return;
    drained.notify_all();
    if (stopping) asio::post(strand, [this, keep = weak_self.lock()] { grace_timer.cancel(); });
  }

  std::vector<std::shared_ptr<Connection>> snapshot() {
    std::lock_guard lock(mutex);
    return {connections.begin(), connections.end()};
  }

  void abort_all() {
    for (auto& connection : snapshot()) {
      asio::post(connection->stream.get_executor(), [connection] { connection->abort(); });
    }
  }

  // Non-blocking start of a graceful stop; safe from any thread.
  void begin_stop() {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
    }
    stop_requested.trigger();
    asio::post(strand, [this, self = weak_self.lock()] {
      beast::error_code ignored;
      acceptor.close(ignored);
      grace_timer.expires_after(options.stop_grace);
      grace_timer.async_wait([this, self](beast::error_code error) {
        if (!error) abort_all();
      });
      std::lock_guard lock(mutex);
      notify_if_drained_locked();
    });
    for (auto& connection : snapshot()) {
      asio::post(connection->stream.get_executor(), [connection] {
        if (!connection->busy) connection->abort();
      });
    }
  }

  Runtime& runtime;
  asio::io_context& io;
  ShutdownSignal& runtime_shutdown;
  const HttpServerOptions options;
  // Accepted connections whose client's owner is still being looked up.
  AsyncSemaphore unchecked{max_unchecked_connections};
  asio::strand<asio::io_context::executor_type> strand;  // for the acceptor and the grace timer
  tcp::acceptor acceptor;
  asio::steady_timer grace_timer;
  std::weak_ptr<State> weak_self;
  ShutdownSignal stop_requested;
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::condition_variable drained;
  std::vector<std::shared_ptr<const Route>> routes;
  HttpHandler fallback = [](const HttpRequest&) -> Task<HttpResponse> {
    co_return HttpResponse::text(404, "Not Found\n");
  };
  std::set<std::shared_ptr<Connection>> connections;
  bool accepting = false;
  bool started = false;
};

struct ResponseStream::Impl {
  HttpServer::State& state;
  Connection& connection;
  bool keep_alive;
  bool started = false;
  bool finished = false;
  bool broken = false;
  bool aborted = false;  // the handler broke the answer off
};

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

// Writes what the socket takes at once (it is in non-blocking mode: this never waits), then
// waits for the rest under the idle limit. An asynchronous write that the socket takes whole
// still completes with a post, which from an I/O thread wakes another one, on every answer and
// every chunk; one the socket takes at once here completes without any.
template <typename Buffers>
Task<beast::error_code> send_buffers(const State& state, Connection& connection, const Buffers& buffers) {
  beast::error_code error;
  const std::size_t written = asio::write(connection.stream.socket(), buffers, error);
  if (error != asio::error::would_block && error != asio::error::try_again) co_return error;
  beast::buffers_suffix<Buffers> rest(buffers);
  rest.consume(written);
  connection.expect_within(state.options.idle_timeout);
  auto [async_error, sent] = co_await asio::async_write(connection.stream, rest, as_tuple(use_awaitable));
  connection.settle();
  co_return async_error;
}

// The same for a message (its head alone when `head_only`) through its serializer.
template <typename Serializer>
Task<beast::error_code> send_message(const State& state, Connection& connection, Serializer& serializer,
                                     bool head_only) {
  beast::error_code error;
  if (head_only) {
    http::write_header(connection.stream.socket(), serializer, error);
  } else {
    http::write(connection.stream.socket(), serializer, error);
  }
  if (error != asio::error::would_block && error != asio::error::try_again) co_return error;
  connection.expect_within(state.options.idle_timeout);
  beast::error_code async_error;
  if (head_only) {
    auto [failure, sent] = co_await http::async_write_header(connection.stream, serializer, as_tuple(use_awaitable));
    async_error = failure;
  } else {
    auto [failure, sent] = co_await http::async_write(connection.stream, serializer, as_tuple(use_awaitable));
    async_error = failure;
  }
  connection.settle();
  co_return async_error;
}

// The head a serializer would write, as text.
template <typename Serializer>
std::string header_text(Serializer& serializer) {
  std::string text;
  serializer.split(true);
  beast::error_code error;
  while (!serializer.is_header_done() && !error) {
    serializer.next(error, [&](beast::error_code&, const auto& buffers) {
      text += beast::buffers_to_string(buffers);
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  return text;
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

// The fields that the server writes for an answer itself, from its framing.
bool is_framing_field(std::string_view name) {
  return beast::iequals(name, "content-length") || beast::iequals(name, "transfer-encoding") ||
         beast::iequals(name, "connection");
}

// Whether the head of `response` can be written here as text: the answer has a body of its own
// kind (not 1xx, 204 or 304) and none of the fields that the framing replaces.
bool has_plain_head(const HttpResponse& response) {
  if (response.status < 200 || response.status > 999 || response.status == 204 || response.status == 304) {
    return false;
  }
  for (const auto& [name, value] : response.headers) {
    // beast refuses a field of 64 KiB or more.
    if (is_framing_field(name) || name.size() > 60000 || value.size() > 60000) return false;
  }
  return true;
}

// The head beast's serializer writes for such an answer, built without a message: the fields are
// appended once instead of being allocated one by one and read back through the serializer's
// buffer sequences. As beast stores them, a field's value is trimmed and a field whose name came
// before goes right after the last of that name; then come "Connection: close" when the
// connection ends with this answer, and the length.
std::string plain_head(const HttpResponse& response, bool keep_alive) {
  const auto trimmed = [](std::string_view value) {
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view();
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
  };
  const beast::string_view reason = http::obsolete_reason(static_cast<http::status>(response.status));
  const std::vector<HttpHeaders::Field>& fields = response.headers.fields();
  std::size_t size = 64 + reason.size();
  for (const auto& [name, value] : fields) size += name.size() + value.size() + 4;
  std::string head;
  head.reserve(size);
  head.append("HTTP/1.1 ");
  text::append_decimal(head, static_cast<std::uint64_t>(response.status));
  head.push_back(' ');
  head.append(reason.data(), reason.size());
  head.append("\r\n");
  const auto same_name = [](const HttpHeaders::Field& a, const HttpHeaders::Field& b) {
    return beast::iequals(a.first, b.first);
  };
  for (auto field = fields.begin(); field != fields.end(); ++field) {
    if (std::find_if(fields.begin(), field, [&](const auto& earlier) { return same_name(earlier, *field); }) != field) {
      continue;  // written with the first of its name
    }
    for (auto same = field; same != fields.end(); ++same) {
      if (same != field && !same_name(*same, *field)) continue;
      head.append(same->first);
      head.append(": ");
      head.append(trimmed(same->second));
      head.append("\r\n");
    }
  }
  if (!keep_alive) head.append("Connection: close\r\n");
  head.append("Content-Length: ");
  text::append_decimal(head, response.body.size());
  head.append("\r\n\r\n");
  return head;
}

Task<bool> write_response(State& state, Connection& connection, const HttpResponse& response, bool keep_alive) {
  if (has_plain_head(response)) {
    const std::string head = plain_head(response, keep_alive);
    const std::array<asio::const_buffer, 2> both{asio::buffer(head), asio::buffer(response.body)};
    co_return !co_await send_buffers(state, connection, both);
  }
  http::response<http::string_body> message;
  message.version(11);
  message.result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers) message.insert(name, value);
  message.body() = response.body;
  message.keep_alive(keep_alive);
  message.prepare_payload();
  http::response_serializer<http::string_body> serializer(message);
  co_return !co_await send_message(state, connection, serializer, false);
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
    // last reference freed the signal under the ending task.
    asio::co_spawn(connection->stream.get_executor(), serve(state, connection, std::move(permit)),
                   asio::bind_cancellation_slot(connection->cancel.slot(), [connection](std::exception_ptr) {}));
  }
  state->accept_loop_ended();
}

// Starts the stop when the runtime shuts down; ends early when the server stops first.
Task<void> stop_on_runtime_shutdown(std::shared_ptr<State> state) {
  co_await first_of(state->runtime_shutdown.wait(), state->stop_requested.wait());
  state->begin_stop();
}

}  // namespace

Task<bool> ResponseStream::start(int status, HttpHeaders headers, std::string_view first_chunk) {
  if (impl_.started) co_return false;
  impl_.started = true;
  http::response<http::empty_body> message;
  message.version(11);
  message.result(static_cast<unsigned>(status));
  for (const auto& [name, value] : headers) message.insert(name, value);
  impl_.keep_alive = impl_.keep_alive && !impl_.state.stopping;
  message.keep_alive(impl_.keep_alive);
  message.chunked(true);
  http::response_serializer<http::empty_body> serializer(message);
  if (first_chunk.empty()) {
    impl_.broken = static_cast<bool>(co_await send_message(impl_.state, impl_.connection, serializer, true));
    co_return !impl_.broken;
  }
  const std::string head = header_text(serializer);
  const auto both =
      beast::buffers_cat(asio::buffer(head), http::make_chunk(asio::buffer(first_chunk.data(), first_chunk.size())));
  impl_.broken = static_cast<bool>(co_await send_buffers(impl_.state, impl_.connection, both));
  co_return !impl_.broken;
}

Task<bool> ResponseStream::write(std::string_view data) {
  if (!impl_.started && !co_await start(200)) co_return false;
  if (impl_.broken || impl_.finished) co_return false;
  if (data.empty()) co_return true;
  const auto chunk = http::make_chunk(asio::buffer(data.data(), data.size()));
  impl_.broken = static_cast<bool>(co_await send_buffers(impl_.state, impl_.connection, chunk));
  co_return !impl_.broken;
}

Task<bool> ResponseStream::finish() {
  if (!impl_.started && !co_await start(200)) co_return false;
  if (impl_.broken) co_return false;
  if (impl_.finished) co_return true;
  impl_.finished = true;
  const auto last = http::make_chunk_last();
  impl_.broken = static_cast<bool>(co_await send_buffers(impl_.state, impl_.connection, last));
  co_return !impl_.broken;
}

Task<bool> ResponseStream::respond(const HttpResponse& response) {
  if (impl_.started) co_return false;
  impl_.started = true;
  impl_.finished = true;
  impl_.keep_alive = impl_.keep_alive && !impl_.state.stopping;
  const bool written = co_await write_response(impl_.state, impl_.connection, response, impl_.keep_alive);
  impl_.broken = !written;
  co_return written;
}

void ResponseStream::abort() {
  impl_.aborted = true;
}

bool ResponseStream::stopping() const {
  return impl_.state.stopping;
}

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
