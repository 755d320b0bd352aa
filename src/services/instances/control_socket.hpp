#pragma once
// The framing of a sidecar's control socket (a Unix stream socket "{key}.sock" in the runtime
// directory, mode 0600): one request per connection, one line of compact JSON ended by "\n"
// each way (the messages are types/api/control_messages.hpp). Both sides give the other a
// time limit and a longest line, so a silent or endless peer can neither hang a client nor
// block the sidecar, which serves one connection at a time.
//
// These calls block their thread (poll with a deadline): asynchronous code runs them on the
// blocking pool (Runtime::run_blocking), never on an I/O thread.
//
// Sidecar side, per accepted connection:
//   Result<ControlRequest> request = receive_control_request(fd, ControlLimits::daemon());
//   if (!request) { log by request.error().kind(); close; }   // a bad request was answered
//   else send_control_response(fd, answer_for(request.value()), ControlLimits::daemon());

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "types/api/control_messages.hpp"

namespace vantrel::services {

struct ControlLimits {
  // Each connect, line write and line read must finish within this.
  std::chrono::milliseconds timeout{10'000};
  // A longer line is refused (the messages are a few hundred bytes).
  std::size_t max_line_bytes = 64 * 1024;

  // A client waits long enough for a sidecar that asks its registry (up to about 5 s of lock
  // waiting) before it answers a status request.
  static ControlLimits client() { return {}; }
  // A sidecar expects the request right after the connection.
  static ControlLimits daemon() { return {std::chrono::milliseconds(3'000), 64 * 1024}; }
};

// Reads one line: up to and including the first "\n", or to the end of the stream (an empty
// text when the peer closed without sending). Io errors: the system's, ETIMEDOUT when the
// deadline passes, EMSGSIZE when the line grows past the limit, and invalid UTF-8.
Result<std::string> read_control_line(int fd, const ControlLimits& limits);

// Writes `line` completely (no SIGPIPE for a closed peer); Io errors as above.
Result<void> write_control_line(int fd, std::string_view line, const ControlLimits& limits);

// Sidecar side: the connected peer runs as `own_uid`; otherwise Other "control socket peer uid
// {} != {}; rejecting". A failed credentials query is Io.
Result<void> check_peer_uid(int fd, uid_t own_uid = ::geteuid());

// Sidecar side of one connection: checks the peer, reads and parses the request line. A refused
// peer (Other) and a failed read (Io) get no answer; a line that is not a request is answered
// here with Error "bad request: {}" (the parser's text) and returned as a Json error.
Result<types::api::ControlRequest> receive_control_request(int fd, const ControlLimits& limits,
                                                           uid_t own_uid = ::geteuid());

// Sidecar side: the answer as one compact JSON line.
Result<void> send_control_response(int fd, const types::api::ControlResponse& response, const ControlLimits& limits);

}  // namespace vantrel::services
