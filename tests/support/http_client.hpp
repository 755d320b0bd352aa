#pragma once
// A minimal HTTP/1.1 client for tests of loopback servers (the runtime's HttpServer, FakeService).
// Every call is bounded by a timeout so that a faulty server fails the test instead of hanging it.
//
//   auto response = vantrel::testing::http_request(fake.port(), "GET", "/api/v1/organizations");
//   EXPECT_EQ(response.status, 200);
//
//   vantrel::testing::TestHttpConnection connection(server.port());   // keep-alive
//   connection.send("GET", "/a");
//   connection.send("GET", "/b");                                      // same connection

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/http_message.hpp"

namespace vantrel::testing {

struct TestHttpResponse {
  int status = 0;
  runtime::HttpHeaders headers;
  std::string body;  // chunked bodies already joined
  bool chunked = false;
  bool keep_alive = false;  // the server left the connection open
};

// The connection closed (or timed out) before a complete answer arrived.
struct HttpClientError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TestHttpConnection {
 public:
  explicit TestHttpConnection(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~TestHttpConnection();
  TestHttpConnection(const TestHttpConnection&) = delete;
  TestHttpConnection& operator=(const TestHttpConnection&) = delete;

  // Sends one request and reads its answer. Content-Length is set from the body.
  TestHttpResponse send(std::string_view method, std::string_view target, std::string_view body = {},
                        const runtime::HttpHeaders& headers = {});

  // Reads one answer whose chunks arrive one by one, calling `on_chunk` with each chunk's data as
  // it arrives (after sending the request like `send`).
  TestHttpResponse send_streaming(std::string_view method, std::string_view target,
                                  const std::function<void(std::string_view)>& on_chunk);

  // Waits for the server to close the connection: true when it did, false when the timeout
  // passed or the server sent something instead.
  bool wait_closed_by_server();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request on a new connection.
TestHttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                              std::string_view body = {}, const runtime::HttpHeaders& headers = {});

// Sends raw bytes and returns everything the server sends back until it closes the connection.
// Throws HttpClientError when the server keeps it open past the timeout. For malformed requests,
// dropped connections and connections the server should close.
std::string http_exchange_raw(std::uint16_t port, std::string_view bytes,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vantrel::testing
