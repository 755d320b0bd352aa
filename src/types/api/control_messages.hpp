#pragma once
// The messages of the sidecar's control socket: one compact JSON object and a line feed each way.
// A request names its kind in the member "op", an answer in the member "kind"; the status answer
// carries the DaemonStatus members beside "kind" in the same flat object.
//
//   std::string line = json::write_compact(ControlRequest::Stop) + "\n";   // {"op":"stop"}
//   json::ReadResult<ControlResponse> answer = read_control_response(received_line);
//   if (answer) if (const DaemonStatus* status = answer->status()) …
//
// Both read the tag wherever it stands among the members, and also accept an array whose first
// element is the tag word and whose other elements are the variant's data in declared order.

#include <string>
#include <string_view>
#include <variant>

#include "json/json.hpp"
#include "types/api/daemon_status.hpp"

namespace vantrel::types::api {

enum class ControlRequest { Status, Stop };

struct ControlResponse {
  struct Stopping {};
  struct Error {
    std::string message;
  };

  // ControlResponse{status}, ControlResponse{ControlResponse::Stopping{}},
  // ControlResponse{ControlResponse::Error{"bad request: …"}}.
  std::variant<DaemonStatus, Stopping, Error> answer;

  const DaemonStatus* status() const { return std::get_if<DaemonStatus>(&answer); }
  bool is_stopping() const { return std::holds_alternative<Stopping>(answer); }
  const Error* error() const { return std::get_if<Error>(&answer); }
};

// The data of an error answer as a record of its own (its name appears in reading errors).
constexpr auto describe(json::Tag<ControlResponse::Error>) {
  return json::record("variant ControlResponse::Error", json::required("message", &ControlResponse::Error::message));
}

// A request line as received (its bytes; surrounding white space is allowed).
json::ReadResult<ControlRequest> read_control_request(std::string_view bytes);
// An answer line: white space around the object, the line feed included, is removed first.
json::ReadResult<ControlResponse> read_control_response(std::string_view line);

}  // namespace vantrel::types::api

namespace vantrel::json {

template <>
struct Codec<types::api::ControlRequest> {
  static void read(Reader& in, types::api::ControlRequest& out);
  static void write(Writer& out, types::api::ControlRequest value);
};

template <>
struct Codec<types::api::ControlResponse> {
  static void read(Reader& in, types::api::ControlResponse& out);
  static void write(Writer& out, const types::api::ControlResponse& value);
};

}  // namespace vantrel::json
