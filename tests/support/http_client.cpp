#include "support/http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>

namespace vantrel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::make_address_v4("127.0.0.1"), port};
}

// Runs one coroutine on `io` to its end and rethrows its failure as HttpClientError.
void run_to_end(asio::io_context& io, asio::awaitable<void> task) {
  // The completion handler writes to this local by reference, which holds because run() returns
  // only after the handler has been called.
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr error) { failure = error; });
  // A finished run() leaves the context stopped; without restart() the second request on a
  // connection would return at once with nothing done.
  io.restart();
  io.run();
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    throw HttpClientError(error.what());
  }
}

http::request<http::string_body> make_request(std::string_view method, std::string_view target, std::string_view body,
                                              const runtime::HttpHeaders& headers) {
  http::request<http::string_body> request;
  request.version(11);
  request.method_string(method);
  request.target(target);
  request.set(http::field::host, "127.0.0.1");
  // insert() adds a field beside one of the same name, so a Host given by the caller does not
  // replace the one above.
  for (const auto& [name, value] : headers) request.insert(name, value);
  request.body() = std::string(body);
  request.prepare_payload();
  return request;
}

void take_header(const http::response_parser<http::string_body>& parser, TestHttpResponse& response) {
  const auto& message = parser.get();
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) response.headers.add(std::string(field.name_string()), std::string(field.value()));
  response.chunked = message.chunked();
  response.keep_alive = message.keep_alive();
}

}  // namespace

struct TestHttpConnection::Impl {
  // Declared before the stream, which is built from it and must be destroyed first.
  asio::io_context io;
  beast::tcp_stream stream{io};
  // Kept across exchanges because a read may fetch bytes beyond the end of one answer.
  beast::flat_buffer buffer;
  std::chrono::milliseconds timeout;

  asio::awaitable<void> exchange(http::request<http::string_body> request, TestHttpResponse& response,
                                 const std::function<void(std::string_view)>* on_chunk) {
    // One deadline covers the write and the whole read; arriving chunks do not extend it.
    stream.expires_after(timeout);
    co_await http::async_write(stream, request, asio::use_awaitable);
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    // The parser keeps only a reference to this callback, so it is declared outside the `if` to
    // live until the read ends.
    std::function<std::size_t(std::uint64_t, std::string_view, beast::error_code&)> chunk_reader;
    if (on_chunk) {
      chunk_reader = [&](std::uint64_t, std::string_view data, beast::error_code&) {
        response.body.append(data);
        (*on_chunk)(data);
        return data.size();
      };
      parser.on_chunk_body(chunk_reader);
    }
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    take_header(parser, response);
    // With a chunk callback the text has already been gathered piece by piece, and this assignment
    // would discard it.
    if (!on_chunk) response.body = std::move(parser.get().body());
  }
};

TestHttpConnection::TestHttpConnection(std::uint16_t port, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->timeout = timeout;
  beast::error_code error;
  impl_->stream.socket().connect(loopback(port), error);
  if (error) throw HttpClientError("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + error.message());
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
TestHttpConnection::~TestHttpConnection() = default;

TestHttpResponse TestHttpConnection::send(std::string_view method, std::string_view target, std::string_view body,
                                          const runtime::HttpHeaders& headers) {
  TestHttpResponse response;
  run_to_end(impl_->io, impl_->exchange(make_request(method, target, body, headers), response, nullptr));
  return response;
}

TestHttpResponse TestHttpConnection::send_streaming(std::string_view method, std::string_view target,
                                                    const std::function<void(std::string_view)>& on_chunk) {
  TestHttpResponse response;
  run_to_end(impl_->io, impl_->exchange(make_request(method, target, {}, {}), response, &on_chunk));
  return response;
}

bool TestHttpConnection::wait_closed_by_server() {
  bool closed = false;
  run_to_end(impl_->io, [](Impl& impl, bool& closed) -> asio::awaitable<void> {
    impl.stream.expires_after(impl.timeout);
    char byte;
    // as_tuple returns the error as a value, so a timeout leaves `closed` false instead of
    // throwing. An arriving byte also gives false, and is consumed.
    auto [error, read] =
        co_await impl.stream.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    closed = error == asio::error::eof || error == asio::error::connection_reset;
  }(*impl_, closed));
  return closed;
}

TestHttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                              std::string_view body, const runtime::HttpHeaders& headers) {
  return TestHttpConnection(port).send(method, target, body, headers);
}

std::string http_exchange_raw(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds timeout) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  std::string received;
  auto exchange = [&]() -> asio::awaitable<void> {
    stream.expires_after(timeout);
    co_await stream.async_connect(loopback(port), asio::use_awaitable);
    co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
    char chunk[4096];
    for (;;) {
      auto [error, read] = co_await stream.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      // Any error but the timeout, a reset included, ends the loop, and the bytes received so far
      // are returned.
      received.append(chunk, read);
      if (error == beast::error::timeout) throw HttpClientError("the server kept the connection open");
      if (error) break;
    }
  };
  run_to_end(io, exchange());
  return received;
}

}  // namespace vantrel::testing
