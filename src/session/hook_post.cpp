/*
 * Sends one hook event to the local endpoint as an HTTP/1.1 POST over a plain non-blocking socket
 * and reads the answer. Connecting, sending, reading the head and reading the body run in that
 * order and share a single deadline, which wait_for applies whenever the socket isn't ready. The
 * steps report problems as StepError values, and post_hook_event turns them into an outcome that
 * tells whether sending or reading the body failed. One buffer collects the received bytes, and
 * what follows the head is passed on as the start of the body.
 */
#include "session/hook_post.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "errors/app_error.hpp"
#include "text/case.hpp"
#include "text/white_space.hpp"

namespace vantrel::session {

namespace {

using Clock = std::chrono::steady_clock;

// Head and body are held in memory, so both are bounded: 65,536 bytes for the head, tested before
// each further read, and 67,108,864 for the body.
constexpr std::size_t header_limit = 64 * 1024;
constexpr std::size_t body_limit = 64 * 1024 * 1024;

// A failure of one step, with its text.
struct StepError {
  std::string text;
};

// Owns the descriptor and closes it on every return path. Copying is disabled because two owners
// would close the same number twice. A negative descriptor from a failed socket() is left alone.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until the socket is ready for `events` or the deadline passes.
std::optional<StepError> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The remaining time is worked out afresh in each round, so a signal or a capped poll doesn't
    // extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return StepError{"operation timed out"};
    pollfd entry{fd, events, 0};
    // The cast above rounds down, so one millisecond is added to keep poll from waking early: 2.7
    // ms left becomes 2, and poll waits up to 3. The 60,000 cap keeps the value within an int; a
    // longer wait just takes several rounds.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
    if (ready > 0) return std::nullopt;
    if (ready < 0 && errno != EINTR) return StepError{system_message(errno)};
  }
}

std::optional<StepError> connect_to(int fd, std::uint16_t port, Clock::time_point deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return std::nullopt;
  // A non-blocking connect normally reports EINPROGRESS and finishes in the background; any other
  // error is final.
  if (errno != EINPROGRESS) return StepError{system_message(errno)};
  if (auto failure = wait_for(fd, POLLOUT, deadline)) return failure;
  int error = 0;
  socklen_t length = sizeof error;
  // POLLOUT is also raised when the connection attempt fails, so readiness alone proves nothing.
  // SO_ERROR holds the actual result, with 0 meaning connected.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return StepError{system_message(errno)};
  if (error != 0) return StepError{system_message(error)};
  return std::nullopt;
}

std::optional<StepError> send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error; without it SIGPIPE
    // would by default end the process. A short send is normal, and the loop goes on with the
    // remainder.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto failure = wait_for(fd, POLLOUT, deadline)) return failure;
      continue;
    }
    return StepError{system_message(errno)};
  }
  return std::nullopt;
}

// Reads what is there (at least one byte, or 0 at the end of the stream).
std::variant<std::size_t, StepError> receive_some(int fd, std::string& into, Clock::time_point deadline) {
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    // 0 is passed on as a regular result, since only the caller knows whether the end of the
    // stream is allowed at this point.
    if (got >= 0) {
      into.append(chunk, static_cast<std::size_t>(got));
      return static_cast<std::size_t>(got);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto failure = wait_for(fd, POLLIN, deadline)) return *failure;
      continue;
    }
    return StepError{system_message(errno)};
  }
}

struct Head {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
};

// The whole text must be digits: "12x", "-1", an empty text and a number beyond 64 bits all give
// none, where from_chars alone would accept the "12" of "12x".
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::variant<Head, StepError> parse_head(std::string_view head) {
  // "HTTP/1.1 200 OK"
  const std::size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  // With "HTTP/1.1 200 OK" the space is at index 8 and the code at 9 to 11, so 12 characters are
  // the minimum. The check below wants a space or the end at index 12, which refuses "HTTP/1.1
  // 2000".
  if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ') {
    return StepError{"invalid HTTP status line"};
  }
  auto status = parse_decimal(status_line.substr(9, 3));
  if (!status || *status < 100 || *status > 999 || (status_line.size() > 12 && status_line[12] != ' ')) {
    return StepError{"invalid HTTP status code"};
  }
  Head parsed;
  parsed.status = static_cast<std::uint16_t>(*status);
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    // The caller cuts the head off before its closing blank line, so the last header has no line
    // break after it and the search ends with npos.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = text::trim_ascii_white_space(line.substr(colon + 1));
    if (text::equals_ignoring_ascii_case(name, "Content-Length")) {
      auto length = parse_decimal(value);
      if (!length) return StepError{"invalid Content-Length"};
      parsed.content_length = length;
    } else if (text::equals_ignoring_ascii_case(name, "Transfer-Encoding")) {
      // Looks at the end of the value, so "gzip, chunked" also counts as chunked.
      parsed.chunked = text::ends_with_ignoring_ascii_case(value, "chunked");
    }
  }
  return parsed;
}

// Reads until `buffer` holds at least `size` bytes; false at a premature end of the stream.
std::optional<StepError> fill_to(int fd, std::string& buffer, std::size_t size, Clock::time_point deadline) {
  while (buffer.size() < size) {
    auto got = receive_some(fd, buffer, deadline);
    if (auto* failure = std::get_if<StepError>(&got)) return *failure;
    if (std::get<std::size_t>(got) == 0) return StepError{"connection closed before message completed"};
  }
  return std::nullopt;
}

// `at` is the position of the next unread byte in the buffer, which only grows. For
// "5\r\nhello\r\n" the size line ends at 1, the data starts at 3, the buffer is filled to 3 + 5 +
// 2 = 10, bytes 3 to 7 are appended and `at` becomes 10.
std::variant<std::string, StepError> read_chunked(int fd, std::string buffer, Clock::time_point deadline) {
  std::string body;
  std::size_t at = 0;
  for (;;) {
    std::size_t line_end;
    while ((line_end = buffer.find("\r\n", at)) == std::string::npos) {
      // Bounds the wait for a line break, so a stream that never sends one can't grow the buffer
      // without end.
      if (buffer.size() - at > 1024) return StepError{"invalid chunk size line"};
      if (auto failure = fill_to(fd, buffer, buffer.size() + 1, deadline)) return *failure;
    }
    std::string_view size_text = std::string_view(buffer).substr(at, line_end - at);
    // Drops a chunk extension: "1a;x=y" leaves "1a", which is hexadecimal for 26. The view points
    // into the buffer and must not be used after the next fill_to, which may reallocate it.
    size_text = size_text.substr(0, size_text.find(';'));
    std::uint64_t size = 0;
    auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    if (error != std::errc() || end != size_text.data() + size_text.size() || size_text.empty()) {
      return StepError{"invalid chunk size"};
    }
    // The size is tested alone first, so that the sum in the second test can't wrap around for a
    // huge value.
    if (size > body_limit || body.size() + size > body_limit) return StepError{"response body too large"};
    at = line_end + 2;
    if (size == 0) return body;  // trailers are not looked at
    if (auto failure = fill_to(fd, buffer, at + size + 2, deadline)) return *failure;
    body.append(buffer, at, size);
    at += size + 2;
  }
}

std::variant<std::string, StepError> read_body(int fd, const Head& head, std::string buffer,
                                               Clock::time_point deadline) {
  // Chunked framing takes precedence over a Content-Length when an answer has both.
  if (head.chunked) return read_chunked(fd, std::move(buffer), deadline);
  if (head.content_length) {
    if (*head.content_length > body_limit) return StepError{"response body too large"};
    const auto length = static_cast<std::size_t>(*head.content_length);
    if (auto failure = fill_to(fd, buffer, length, deadline)) return *failure;
    // Reads come in blocks of up to 16 KiB and may run past the stated length; the surplus is cut
    // off.
    buffer.resize(length);
    return buffer;
  }
  // Neither: the body ends with the connection.
  for (;;) {
    if (buffer.size() > body_limit) return StepError{"response body too large"};
    auto got = receive_some(fd, buffer, deadline);
    if (auto* failure = std::get_if<StepError>(&got)) return *failure;
    if (std::get<std::size_t>(got) == 0) return buffer;
  }
}

// A carriage return or line feed in the secret would end the header line and start another, so
// control characters other than tab are refused. Bytes from 128 up pass.
bool secret_is_sendable(std::string_view secret) {
  for (unsigned char byte : secret) {
    if (byte != '\t' && (byte < 32 || byte == 127)) return false;
  }
  return true;
}

}  // namespace

std::string hook_endpoint_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/hook";
}

HookPostOutcome post_hook_event(std::uint16_t port, std::string_view secret, std::string_view body,
                                std::chrono::milliseconds limit) {
  // Fixed once here, so the limit covers the whole exchange and not each step.
  const Clock::time_point deadline = Clock::now() + limit;
  const std::string url = hook_endpoint_url(port);
  auto sending_failed = [&](const std::string& why) {
    return HookPostFailure{HookPostFailure::Stage::send, "error sending request for url (" + url + "): " + why};
  };
  // Tested before a socket is opened, so an unusable secret fails without any connection being
  // made.
  if (!secret_is_sendable(secret)) return sending_failed("invalid X-Hook-Secret header value");

  // SOCK_NONBLOCK is what makes the deadline work: calls that can't proceed return at once and
  // wait_for does the waiting. SOCK_CLOEXEC keeps the descriptor out of programs started
  // meanwhile.
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd() < 0) return sending_failed(system_message(errno));
  const int on = 1;
  ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (auto failure = connect_to(socket.fd(), port, deadline)) return sending_failed(failure->text);

  std::string request;
  request.reserve(body.size() + 256);
  request += "POST /hook HTTP/1.1\r\nHost: 127.0.0.1:";
  request += std::to_string(port);
  request += "\r\nX-Hook-Secret: ";
  request += secret;
  request += "\r\nContent-Type: application/json\r\nAccept: */*\r\nContent-Length: ";
  request += std::to_string(body.size());
  // Asks the server to close after its answer, which is also what ends a body that has neither a
  // length nor chunked framing.
  request += "\r\nConnection: close\r\n\r\n";
  request += body;
  if (auto failure = send_all(socket.fd(), request, deadline)) return sending_failed(failure->text);

  std::string buffer;
  std::size_t head_end;
  // The blank line may arrive split over two reads, so the search covers the whole buffer again
  // after each one.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > header_limit) return sending_failed("response header too large");
    auto got = receive_some(socket.fd(), buffer, deadline);
    if (auto* failure = std::get_if<StepError>(&got)) return sending_failed(failure->text);
    if (std::get<std::size_t>(got) == 0) return sending_failed("connection closed before message completed");
  }
  auto head = parse_head(std::string_view(buffer).substr(0, head_end));
  if (auto* failure = std::get_if<StepError>(&head)) return sending_failed(failure->text);
  const Head& parsed = std::get<Head>(head);
  // An interim answer (100 Continue) is not expected: the request asks for none.
  if (parsed.status < 200 || parsed.status > 299) return HookPostAnswer{parsed.status, {}};

  // Skips the four bytes of the blank line. The last read may already have brought part of the
  // body, and those bytes would be lost if reading began afresh from the socket.
  auto read = read_body(socket.fd(), parsed, buffer.substr(head_end + 4), deadline);
  if (auto* failure = std::get_if<StepError>(&read)) {
    return HookPostFailure{HookPostFailure::Stage::read_body, "error decoding response body: " + failure->text};
  }
  return HookPostAnswer{parsed.status, std::move(std::get<std::string>(read))};
}

}  // namespace vantrel::session
