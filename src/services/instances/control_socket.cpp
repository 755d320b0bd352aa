/*
 * Moves single lines over a connected socket under a deadline, and builds the sidecar's request
 * and response handling on top. Reading and writing share one pattern: wait_ready polls until the
 * descriptor is usable, a non-blocking recv or send moves what it can, and the loop repeats until
 * the line is complete. The deadline is fixed when a call starts, so a peer that trickles bytes
 * cannot extend it.
 */
#include "services/instances/control_socket.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include "json/json.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::services {

using types::api::ControlRequest;
using types::api::ControlResponse;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t read_chunk_bytes = 8192;

AppError socket_error(int error_number) {
  return AppError::io(std::error_code(error_number, std::generic_category()));
}

// Waits until `fd` is ready for `events` or the deadline passes. 0 when ready, else the errno.
int wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return ETIMEDOUT;
    pollfd entry{fd, events, 0};
    // Rounded up, because 0.4 ms cut down to 0 would make poll return at once and the loop spin
    // until the deadline.
    int ready = ::poll(&entry, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    // A hang-up or socket error also counts as ready; the recv or send that follows reports it.
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

bool would_block(int error_number) {
  return error_number == EAGAIN || error_number == EWOULDBLOCK;
}

}  // namespace

Result<std::string> read_control_line(int fd, const ControlLimits& limits) {
  Clock::time_point deadline = Clock::now() + limits.timeout;
  std::string line;
  char chunk[read_chunk_bytes];
  for (;;) {
    if (int error = wait_ready(fd, POLLIN, deadline)) return socket_error(error);
    ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || would_block(errno))) continue;
    if (got < 0) return socket_error(errno);
    if (got == 0) break;
    std::string_view received(chunk, static_cast<std::size_t>(got));
    std::size_t end = received.find('\n');
    // Bytes after the newline are dropped, which the framing allows because a connection carries
    // one line each way.
    line.append(received.substr(0, end == std::string_view::npos ? received.size() : end + 1));
    // The newline counts towards the limit: with 65536, a line of 65535 bytes plus its newline
    // still passes.
    if (line.size() > limits.max_line_bytes) return socket_error(EMSGSIZE);
    if (end != std::string_view::npos) break;
  }
  // Checked on the whole line, because a multi-byte character may be split between two chunks.
  if (!text::is_valid_utf8(line)) return AppError::io("stream did not contain valid UTF-8");
  return line;
}

Result<void> write_control_line(int fd, std::string_view line, const ControlLimits& limits) {
  Clock::time_point deadline = Clock::now() + limits.timeout;
  while (!line.empty()) {
    if (int error = wait_ready(fd, POLLOUT, deadline)) return socket_error(error);
    ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || would_block(errno))) continue;
    if (sent < 0) return socket_error(errno);
    if (sent == 0) return AppError::io("failed to write whole buffer");
    line.remove_prefix(static_cast<std::size_t>(sent));
  }
  return Result<void>::success();
}

Result<void> check_peer_uid(int fd, uid_t own_uid) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return socket_error(errno);
  if (peer.uid != own_uid) {
    return AppError::other(fmt::format("control socket peer uid {} != {}; rejecting", peer.uid, own_uid));
  }
  return Result<void>::success();
}

Result<ControlRequest> receive_control_request(int fd, const ControlLimits& limits, uid_t own_uid) {
  // The peer is checked before anything is read, so another user's bytes never reach the parser.
  if (Result<void> peer = check_peer_uid(fd, own_uid); !peer) return peer.error();
  Result<std::string> line = read_control_line(fd, limits);
  if (!line) return line.error();
  json::ReadResult<ControlRequest> request = types::api::read_control_request(text::trim_white_space(line.value()));
  if (request) return request.value();
  // The refusal below gets a deadline of its own, so with the daemon limits a bad request can take
  // about 3 s of reading plus 3 s of writing.
  std::string reason = request.error().to_string();
  // The refusal is a courtesy to the client; the request fails either way.
  static_cast<void>(
      send_control_response(fd, ControlResponse{ControlResponse::Error{"bad request: " + reason}}, limits));
  return AppError::json(reason);
}

Result<void> send_control_response(int fd, const ControlResponse& response, const ControlLimits& limits) {
  // The newline lets the reader finish without waiting for the connection to close.
  return write_control_line(fd, json::write_compact(response) + "\n", limits);
}

}  // namespace vantrel::services
