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
  // `stream` only: the transfer fails ("timed out") when no byte arrives for this long. Time the
  // receiver spends taking a piece of the body does not count.
  std::optional<std::chrono::milliseconds> read_idle_limit;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
  // A redirect's target (its Location resolved against the request's URL), never followed here:
  // a caller that follows redirects checks where it goes first.
  std::optional<std::string> redirect_url;
};

// Receives a streamed answer (HttpTransport::stream), on the thread that streams it.
class HttpStreamReceiver {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  virtual ~HttpStreamReceiver() = default;
  // The status and header fields of the final answer (not of an interim "100 Continue"), once,
  // before any of its body.
  virtual void on_head(std::uint16_t status, Headers headers) = 0;
  // The next piece of the body, as it arrives; false breaks the transfer off. May block: that
  // holds the transfer back.
  virtual bool on_data(std::string_view data) = 0;
  // Asked about once a second and between pieces; true breaks the transfer off.
  virtual bool cancelled() const { return false; }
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

  // Sends the request once and hands the answer to `receiver` as it arrives, whatever its status;
  // `max_response_bytes` does not apply. A request that cannot be sent, or an answer broken off
  // (also by the receiver), throws AppError::network with the same texts as perform(); a
  // receiver's own refusal reads "the receiver stopped the transfer".
  void stream(const HttpRequest& request, HttpStreamReceiver& receiver) const;

 private:
  struct Pool;
  HttpTransportOptions options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace vantrel::services
