#pragma once

// Outbound HTTP(S) over libcurl, behind a small interface so that curl's header stays here.
//
// One HttpTransport is one connection pool: a handful of curl easy handles that are lent to one
// request at a time and keep their connections open between requests, so the transport is safe
// to use from many threads at once. Proxies come from the environment by libcurl's own rules
// (http_proxy, HTTPS_PROXY, NO_PROXY, …). Only http and https URLs are accepted; redirects are
// not followed (the answer names the target for a caller that checks it). An answer is read into memory only up to its
// request's limit (64 MiB unless the request asks for less); a longer one is refused as soon as it is known to be
// longer. Error texts show the URL without the credentials it may carry ("https://user:password@host").

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/client/transfer_failure.hpp"

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::services {

// The most an answer may hold unless a request sets a lower limit.
inline constexpr std::size_t kDefaultMaxResponseBytes = 64 * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Sent as "Authorization: Bearer {}". Kept apart from `headers` because it is secret: nothing
  // renders it, in logs or in error texts.
  std::optional<std::string> bearer_token;
  // A shorter total limit than the transport's own, for this request only (at least 1 ms).
  std::optional<std::chrono::milliseconds> time_limit;
  // A longer answer is refused, before it is read whole.
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;
  // Send `headers` as they are: no content type is added for the body (a relayed request carries
  // its own).
  bool exact_headers = false;
  // The transfer fails ("timed out") when no byte arrives for this long (HttpTransport checks about
  // once a second). For AsyncHttpTransport, time the receiver holds the transfer back does not count.
  std::optional<std::chrono::milliseconds> read_idle_limit;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
  // A redirect's target (its Location resolved against the request's URL), never followed here:
  // a caller that follows redirects checks where it goes first.
  std::optional<std::string> redirect_url;
};

struct HttpTransportOptions {
  std::string user_agent;
  // Total limit per request, from the start of connecting to the end of the body; 0: none (only
  // a request's own `time_limit` applies).
  std::chrono::milliseconds timeout{30000};
  // Limit for establishing the connection alone; none: only the total limit applies.
  std::optional<std::chrono::milliseconds> connect_timeout;
};

class HttpTransport {
 public:
  explicit HttpTransport(HttpTransportOptions options);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Sends the request once and reads the whole answer, whatever its status. A request that
  // cannot be sent or whose answer cannot be read throws AppError::network; its text contains
  // "connection refused" for a refused connection and "timed out" when the limit ran out. An
  // answer longer than the request's limit throws AppError::other, naming the limit.
  HttpResponse perform(const HttpRequest& request) const;

 private:
  struct Pool;
  HttpTransportOptions options_;
  std::unique_ptr<Pool> pool_;
};

// Receives a transfer of AsyncHttpTransport. Called on the transport's strand (an I/O thread of
// the runtime), one call at a time: it must not block.
class HttpTransferReceiver {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  virtual ~HttpTransferReceiver() = default;
  // The status and header fields of the final answer (not of an interim "100 Continue"), once,
  // before any of its body.
  virtual void on_head(std::uint16_t status, Headers headers) = 0;
  // The next piece of the body. False leaves it untaken and pauses the transfer: the same piece
  // comes again after HttpTransfer::resume().
  virtual bool on_data(std::string_view data) = 0;
  // Once, last: none when the answer arrived whole, else why it did not (the texts of
  // HttpTransport::perform's AppError::network; "the receiver stopped the transfer" after
  // HttpTransfer::cancel(), "the transport stopped" when the transport went first), and whether
  // the request's read idle limit ended it.
  virtual void on_end(std::optional<TransferFailure> failure) = 0;
};

// One transfer of AsyncHttpTransport; both calls are safe from any thread.
class HttpTransfer {
 public:
  virtual ~HttpTransfer() = default;
  // A transfer that its receiver paused goes on.
  virtual void resume() = 0;
  // Breaks the transfer off; the receiver's on_end follows unless it came already.
  virtual void cancel() = 0;
};

// Transfers driven by the runtime's I/O threads instead of a thread each, all on one strand of the
// transport's own: no thread of its own waits for a transfer or is woken for each piece. curl makes
// each connection (a proxy from the environment is always tunnelled through; TLS offers HTTP/1.1
// alone) and the HTTP/1.1 exchange on it is the transport's (http1_exchange.hpp), so a request on
// a kept connection costs the writing of its head and the reading of its answer. Connections are
// kept for the next transfers to the same origin (up to 8 each, for a minute); a request whose kept
// connection the server closed before answering goes again, once, on a new connection. Options,
// limits and error texts as HttpTransport's; a request's `read_idle_limit` applies (the time a
// receiver holds the transfer paused does not count), `max_response_bytes` does not (the receiver
// sees every byte).
//
//   auto transfer = transport.start(request, receiver);   // receiver: a shared HttpTransferReceiver
//   ... receiver->on_head, on_data (false pauses: transfer->resume() later), on_end ...
//   transfer->cancel();                                   // the receiver wants no more
//
// The runtime must outlive the transport.
class AsyncHttpTransport {
 public:
  // Throws AppError ("Failed to create HTTP client: …") when curl cannot start.
  AsyncHttpTransport(runtime::Runtime& runtime, HttpTransportOptions options);
  // Breaks off the transfers still running (their receivers get on_end); does not wait.
  ~AsyncHttpTransport();
  AsyncHttpTransport(const AsyncHttpTransport&) = delete;
  AsyncHttpTransport& operator=(const AsyncHttpTransport&) = delete;

  // Sends the request once; the answer goes to `receiver` as it arrives, whatever its status.
  // Never throws: a request that cannot be made (a control character in a header, say) ends at
  // once with on_end, which may come before start returns.
  std::shared_ptr<HttpTransfer> start(HttpRequest request, std::shared_ptr<HttpTransferReceiver> receiver);

  struct Engine;

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace vantrel::services
