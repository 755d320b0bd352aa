/*
 * Carries out one request and answer over a sidecar's Unix control socket. The socket file is
 * looked up with stat first; then a connection is made, the request goes out as one JSON line, and
 * one line is read back and parsed. A step that fails ends the exchange at once, and its result is
 * folded into the returned ControlOutcome.
 */
#include "services/instances/control_client.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "json/json.hpp"
#include "runtime/unique_fd.hpp"
#include "text/white_space.hpp"

namespace vantrel::services {

using types::api::ControlRequest;
using types::api::ControlResponse;

namespace {

AppError system_error(int error_number) {
  return AppError::io(std::error_code(error_number, std::generic_category()));
}

// A connected stream socket to `path`. The send time-out also bounds connect, which waits while
// the sidecar's listen queue is full.
Result<runtime::UniqueFd> connect_unix(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL, which comes from the zero-initialised
  // address: with Linux's 108-byte sun_path, 107 bytes is the longest that fits.
  if (path.native().size() >= sizeof address.sun_path) return system_error(ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  runtime::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.open()) return system_error(errno);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  // Whole seconds and the leftover microseconds: 2500 ms becomes 2 s and 500000 us.
  timeval limit{
      static_cast<time_t>(seconds.count()),
      static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds).count())};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // An interrupted connect is tried again. An expired send time-out shows up as EAGAIN and is
    // renamed, so callers see the same ETIMEDOUT that the line functions give.
    if (errno != EINTR) return system_error(errno == EAGAIN || errno == EINPROGRESS ? ETIMEDOUT : errno);
  }
  return socket;
}

}  // namespace

ControlOutcome query_control_socket(const std::filesystem::path& socket_path, ControlRequest request,
                                    const ControlLimits& limits, uid_t own_uid) {
  struct stat status {};
  if (::stat(socket_path.c_str(), &status) != 0) return ControlOutcome::not_running_socket();
  if (status.st_uid != own_uid) {
    return ControlOutcome::failed(AppError::other(fmt::format(
        "control socket {} owned by uid {} (expected {}); refusing", socket_path.string(), status.st_uid, own_uid)));
  }
  Result<runtime::UniqueFd> socket = connect_unix(socket_path, limits.timeout);
  if (!socket) return ControlOutcome::failed(socket.error());
  int fd = socket.value().get();
  if (Result<void> sent = write_control_line(fd, json::write_compact(request) + "\n", limits); !sent) {
    return ControlOutcome::failed(sent.error());
  }
  // The read starts a fresh deadline. A sidecar that closes without replying gives an empty line,
  // which fails in the parser and so is reported as Json, not Io.
  Result<std::string> line = read_control_line(fd, limits);
  if (!line) return ControlOutcome::failed(line.error());
  json::ReadResult<ControlResponse> response = types::api::read_control_response(text::trim_white_space(line.value()));
  if (!response) return ControlOutcome::failed(AppError::json(response.error().to_string()));
  return ControlOutcome::answered(std::move(response).value());
}

}  // namespace vantrel::services
