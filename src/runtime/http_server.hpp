#pragma once
// A small HTTP/1.1 server on the loopback interface, for the local endpoints of a session (hook
// endpoint, telemetry receiver, model gateway) and for the test fakes.
//
//   runtime::HttpServer server(rt, {.body_limit = 64 * 1024});
//   server.route("POST", "/hook", [&](const runtime::HttpRequest& request) -> runtime::Task<runtime::HttpResponse> {
//     co_return runtime::HttpResponse::json(200, "{}");
//   });
//   server.start();                 // listens on 127.0.0.1, port chosen by the system
//   use(server.port());
//   ...
//   server.stop();                  // graceful: running exchanges finish, then connections close
//
// Routing. A route is a method and a path. The method "*" matches every method. A path ending in
// "/*" matches every path below that prefix ("/v1/*" matches "/v1/logs"); other paths match
// exactly, on the path as sent (still percent-encoded, without the query). Exact paths win over
// prefixes, longer prefixes over shorter ones, and a later route over an earlier one for the same
// method and path. A request no route takes goes to the fallback handler (by default 404).
//
// Handlers are coroutines on the runtime's I/O threads: they must not block (use
// Runtime::run_blocking). Handlers of different connections run at the same time. The server keeps
// the handler object alive while its call runs. A handler that throws gives a 500 answer.
// Routes may be added and replaced while the server runs.
//
// Requests whose body exceeds `body_limit` are answered 413 (`too_large_text`) and the connection is
// closed: a declared Content-Length over the limit is refused before any of the body is read, a
// chunked body as soon as it passes the limit. Malformed requests get 400. After a refusal the
// server reads and drops what the client still sends (up to 64 MiB, for up to 5 s), so that a
// client that writes its whole body before reading gets the answer rather than a reset.
//
// A route may carry a header check: it sees the request's method, target and headers (the body
// still empty) before the body is read, and a response it returns refuses the request (the body
// is never read or buffered; the connection closes). The hook endpoint checks its secret there.
//
// Clients. The server listens on 127.0.0.1, which every user of the machine can reach: a
// connection whose client runs as another user is closed unanswered (`client_owner`). The owner is
// looked up off the I/O threads; while 64 accepted connections wait for theirs, no further one is
// taken from the kernel's queue. "Expect: 100-continue" is
// honoured. Connections stay open between requests (keep-alive) unless the client or the stopping server says
// otherwise.
//
// Streaming. A stream route answers through a ResponseStream with chunked transfer encoding, for
// event streams and relayed upstream bodies; the handler ends when it returns. It should check
// `stopping()` or the result of `write` to end long streams when the server stops.
//
// Stopping. stop() closes the listening socket and the idle connections at once, lets running
// exchanges finish for up to `stop_grace`, then cancels what still runs (its awaited operations
// fail with operation_aborted) and closes every connection, and returns when all are gone. The
// runtime's shutdown signal starts the same stop. stop() blocks: inside a task, call it through
// `co_await runtime.run_blocking([&] { server.stop(); })`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/http_message.hpp"
#include "runtime/peer_owner.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace vantrel::runtime {

struct HttpServerOptions {
  std::uint16_t port = 0;  // 0: the system picks a free port
  std::size_t body_limit = 1024 * 1024;
  // How long a connection may wait for (the rest of) a request, and how long one write may take.
  std::chrono::milliseconds idle_timeout{60'000};
  // How long stop() lets running exchanges finish before cancelling them.
  std::chrono::milliseconds stop_grace{2'000};
  // The body of the 413 answer, and its media type.
  std::string too_large_text = "Payload Too Large\n";
  std::string too_large_type = "text/plain; charset=utf-8";
  // Who owns a client's socket (empty: the kernel's table); tests report another user here.
  TcpOwnerLookup client_owner;
};

// The answer of a stream route, sent as it is written.
class ResponseStream {
 public:
  struct Impl;
  explicit ResponseStream(Impl& impl) : impl_(impl) {}

  // Sends the status line and headers; the body follows with chunked transfer encoding. A
  // `first_chunk` goes out with the head in one write (the client sees both at once, and a
  // relay saves a send). False when the client has gone.
  Task<bool> start(int status, HttpHeaders headers = {}, std::string_view first_chunk = {});
  // Sends one chunk (an empty chunk sends nothing). False when the client has gone.
  Task<bool> write(std::string_view data);
  // Ends the body. Called by the server when the handler returns without doing it.
  Task<bool> finish();
  // Sends a whole answer with its length instead of a stream (only before start()). False when
  // the client has gone.
  Task<bool> respond(const HttpResponse& response);

  // Breaks the answer off: once the handler returns, the connection closes without the
  // terminating chunk, so the client sees an incomplete answer rather than a complete one. For a
  // relay whose source broke off mid-way.
  void abort();

  // The server is stopping: a long stream should end soon.
  bool stopping() const;

 private:
  Impl& impl_;
};

using HttpHandler = std::function<Task<HttpResponse>(const HttpRequest&)>;
// A stream handler may take what it wants of the request (its body, say): the server reads
// nothing of it after the handler.
using HttpStreamHandler = std::function<Task<void>(HttpRequest&, ResponseStream&)>;
// Looks at a request before its body is read; a response refuses the request with it.
using HttpHeaderCheck = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;

class HttpServer {
 public:
  explicit HttpServer(Runtime& runtime, HttpServerOptions options = {});
  // Stops the server (see stop()).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void route(std::string method, std::string path, HttpHandler handler, HttpHeaderCheck check = {});
  void stream_route(std::string method, std::string path, HttpStreamHandler handler);
  void fallback(HttpHandler handler);

  // Binds 127.0.0.1 at the configured port and starts accepting. Throws std::system_error when
  // the port cannot be bound.
  void start();

  // The bound port (0 before start()).
  std::uint16_t port() const;
  // "http://127.0.0.1:<port>".
  std::string base_url() const;

  // Graceful stop (see above). Idempotent; blocks; never call it on an I/O thread.
  void stop();

  struct State;

 private:
  Runtime& runtime_;
  std::shared_ptr<State> state_;
};

}  // namespace vantrel::runtime
