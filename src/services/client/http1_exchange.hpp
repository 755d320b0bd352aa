#pragma once

// HTTP/1.1 on a connection the transport holds itself: the URL taken apart, the request's head
// as it goes out, and the answer read as its bytes arrive, however they are split (Beast's parser
// reads it). libcurl makes the connection (proxies, TLS); the exchange on it is this code's, so
// that a request on a kept connection costs no more than writing its head and reading its answer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/app_error.hpp"

namespace vantrel::services {

struct HttpRequest;

// A header field's text may not carry control characters (a tab aside): they would end the field
// early, or the head.
bool is_valid_header_text(std::string_view text);
// The failure of a request whose header field `name` cannot be sent as it is.
AppError invalid_header(std::string_view url, std::string_view name);

// An absolute http or https URL.
struct HttpUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // as written, an IPv6 address in its brackets
  std::uint16_t port = 0;
  bool port_written = false;  // the URL names the port
  std::string target;         // the path and query, "/" at least; the fragment is not sent
  std::string credentials;    // "user:password" as written before "@", still percent-encoded

  // "scheme://host:port": what a kept connection serves.
  std::string origin() const;
  // The value of the Host field.
  std::string host_field() const;
};

// None, with the reason in `why`, when the URL is not one this client sends: another scheme,
// no host, a bad port, or a space or control character anywhere in it.
std::optional<HttpUrl> split_http_url(std::string_view url, std::string& why);

// The request line and header fields, ending with the empty line. The request's own fields go
// out as they are (checked for control characters: throws AppError::network naming the field
// otherwise); Host, User-Agent (when `user_agent` is not empty) and Accept are added unless the
// request has them, and the body's length when there is a body or the method is POST. Without
// `exact_headers`, a body is sent as JSON. The URL's credentials become Basic authorisation
// unless the request carries its own. `spare`: room for that many bytes more after the head (a
// body that goes out joined to it).
std::string request_head(const HttpRequest& request, const HttpUrl& url, std::string_view user_agent,
                         std::size_t spare = 0);

// Reads one answer from the bytes of its connection, with Beast's HTTP/1.1 parser underneath.
// The caller keeps the bytes and hands them in again from where the last step left off, with
// whatever arrived since.
class ResponseReader {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Step {
    enum class Kind {
      more,  // nothing more can be read until more bytes arrive
      head,  // the final answer's status and fields are complete (interim ones are skipped)
      data,  // a piece of the body, `data`, pointing into the bytes handed in
      done,  // the answer is complete
      error  // the bytes are not an HTTP/1.x answer: `error` says why
    };
    Kind kind = Kind::more;
    std::string_view data;
  };

  // `head_request`: the answer has no body whatever its fields say.
  explicit ResponseReader(bool head_request);
  ~ResponseReader();
  ResponseReader(ResponseReader&&) noexcept;
  ResponseReader& operator=(ResponseReader&&) noexcept;

  // The next step from `bytes`, starting at `at`, which moves past what the step took. A data
  // step's piece is taken with it; a caller that cannot use it now keeps a copy.
  Step next(std::string_view bytes, std::size_t& at);
  // The peer closed the connection after everything handed in: done for an answer that runs to
  // the close, an error for any other.
  Step at_close();

  std::uint16_t status() const { return status_; }
  // The fields, once: moved out by the first call after the head step.
  Headers take_fields() { return std::move(fields_); }
  // The connection may carry another request once this answer is done.
  bool reusable() const { return reusable_; }
  const std::string& error() const { return error_; }

 private:
  class Parser;

  Step fail(std::string why);
  // Hands a whole head to the parser: the final answer's head step, or none after an interim one.
  std::optional<Step> read_head(std::string_view bytes, std::size_t& at);
  // The length of the head at the start of `bytes` (to the end of its empty line), or none until
  // that line has arrived.
  std::optional<std::size_t> find_head_end(std::string_view bytes);

  bool head_request_;
  std::unique_ptr<Parser> parser_;
  bool started_ = false;   // a status line arrived
  bool not_http_ = false;  // and it is not HTTP/1.x
  bool done_ = false;
  bool failed_ = false;
  bool reusable_ = false;
  std::uint16_t status_ = 0;
  Headers fields_;
  std::size_t head_bytes_ = 0;  // of the interim heads already read
  // Where the search for the head's end goes on, the start of the line it is in, and whether a
  // line so far ended with a bare line feed: all counted from where the head starts.
  std::size_t scanned_ = 0;
  std::size_t line_start_ = 0;
  bool bare_line_feed_ = false;
  std::string error_;
};

}  // namespace vantrel::services
