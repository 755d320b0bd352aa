#pragma once

// The state the files of runtime::HttpServer share: http_server.cpp reads requests and runs the
// handlers, http_response_writer.cpp writes whole answers and http_response_stream.cpp streamed
// ones. They are compiled apart because together they instantiate most of Beast and made the
// build's largest unit. Included by those files only.

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/asio.hpp"
#include "runtime/async_semaphore.hpp"
#include "runtime/http_message.hpp"
#include "runtime/http_server.hpp"
#include "runtime/peer_owner.hpp"
#include "runtime/runtime.hpp"
#include "runtime/shutdown_signal.hpp"

namespace vantrel::runtime {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace http_internal {

using tcp = asio::ip::tcp;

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

}  // namespace http_internal

struct HttpServer::State {
  using Route = http_internal::Route;
  using Connection = http_internal::Connection;
  using tcp = http_internal::tcp;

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
  http_internal::Connection& connection;
  bool keep_alive;
  bool started = false;
  bool finished = false;
  bool broken = false;
  bool aborted = false;  // the handler broke the answer off
};

namespace http_internal {

namespace http = beast::http;
using asio::as_tuple;
using asio::use_awaitable;

// Writes what the socket takes at once (it is in non-blocking mode: this never waits), then
// waits for the rest under the idle limit. An asynchronous write that the socket takes whole
// still completes with a post, which from an I/O thread wakes another one, on every answer and
// every chunk; one the socket takes at once here completes without any.
template <typename Buffers>
Task<beast::error_code> send_buffers(const HttpServer::State& state, Connection& connection, const Buffers& buffers) {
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
Task<beast::error_code> send_message(const HttpServer::State& state, Connection& connection, Serializer& serializer,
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

// Writes `response` whole, with "Connection: close" unless `keep_alive`. False when the
// connection failed.
Task<bool> write_response(HttpServer::State& state, Connection& connection, const HttpResponse& response,
                          bool keep_alive);

}  // namespace http_internal
}  // namespace vantrel::runtime
