#pragma once
// The model-API gateway's records: one GatewayRecord per model request that passes through it,
// and the readers of the model API's bodies that fill it (usage, stop reason, model).
//
//   GatewayUsage usage;
//   extract_usage(answer["usage"], usage);                  // only non-negative integers count
//   StreamSummary summary = parse_sse_summary(stream_bytes);
//   nlohmann::json events = sse_to_json(stream_bytes);      // {"type":"streaming_response","events":[…]}
//
// Bodies reach a record, and the gateway log, only redacted (`sanitize_body`), and only when the
// organisation captures full bodies.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "runtime/http_message.hpp"

namespace vantrel::session {

struct GatewayUsage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  std::optional<std::uint64_t> cache_read_input_tokens;

  friend bool operator==(const GatewayUsage&, const GatewayUsage&) = default;
};

struct StreamSummary {
  GatewayUsage usage;
  std::optional<std::string> model;
  std::optional<std::string> stop_reason;
  // The error.message of an "error" event: the model API reports a failure that comes after the
  // answer has begun (an overload, say) this way, under the status 200 already sent.
  std::optional<std::string> error;
};

// A request body captured in full whose redaction is left to its first reader (the gateway log's
// writer, or the upload), so that the request goes upstream without waiting for it: the parse,
// re-serialisation and secret redaction of a long conversation take milliseconds. The body's bytes
// stay in memory only and are let go once redacted; every reader gets the redacted form alone,
// and a reader that comes while another redacts waits for that one.
class CapturedBody {
 public:
  explicit CapturedBody(std::string body);
  CapturedBody(const CapturedBody&) = delete;
  CapturedBody& operator=(const CapturedBody&) = delete;

  // The body re-serialised as compact JSON and passed through `redact_secrets`; when it is no
  // JSON document (a value the summary's reader does not look at may be out of a document's
  // range), its text with invalid UTF-8 replaced, redacted the same way.
  const std::string& redacted_text();
  // The record's value of it: `redacted_body` of the redacted text.
  nlohmann::json record_value();
  // The body's length in bytes, as received.
  std::size_t size() const { return size_; }

 private:
  std::once_flag redacted_once_;
  std::string body_;
  std::string redacted_;
  std::size_t size_;
};

// A streamed answer's bytes, kept for the record's response body: the document of its events
// (`digest_sse`) through `sanitize_body`, made once by the first reader (the upload) rather than
// by the relay, whose next request would wait for it.
class CapturedEvents {
 public:
  explicit CapturedEvents(std::string stream);
  CapturedEvents(const CapturedEvents&) = delete;
  CapturedEvents& operator=(const CapturedEvents&) = delete;

  const nlohmann::json& record_value();
  std::size_t size() const { return size_; }

 private:
  std::once_flag made_once_;
  std::string stream_;
  nlohmann::json value_;
  std::size_t size_;
};

struct GatewayRecord {
  std::string request_id;  // a fresh version-4 UUID
  std::string model;       // the answer's, else the request's, else "unknown"
  std::uint16_t status = 0;
  std::uint64_t duration_ms = 0;
  GatewayUsage usage;
  std::optional<std::string> stop_reason;
  bool stream = false;
  std::optional<std::string> error;
  std::string started_at;  // RFC 3339, UTC
  std::optional<nlohmann::json> request_body;
  // A captured request body not yet redacted, in place of `request_body`.
  std::shared_ptr<CapturedBody> captured_request;
  std::optional<nlohmann::json> response_body;
  // A streamed answer's events not yet made into `response_body`, in its place.
  std::shared_ptr<CapturedEvents> captured_response;
};

// A record as the service receives it: all fourteen keys, an absent value as null, written in
// byte order (cache_creation_input_tokens … stream). The bodies are the record's own values or,
// in their place, the captured ones, made when the record is written.
struct GatewayRecordWire {
  std::string request_id;
  std::string model;
  std::uint16_t status = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  std::optional<std::uint64_t> cache_read_input_tokens;
  std::optional<std::string> stop_reason;
  bool stream = false;
  std::optional<std::string> error;
  std::string started_at;
  const nlohmann::json* request_body = nullptr;  // null when none
  const nlohmann::json* response_body = nullptr;
};

// A body of the wire record: null, or the value it points to.
struct GatewayBodyCodec {
  static void write(json::Writer& out, const nlohmann::json* body);
};

constexpr auto describe(json::Tag<GatewayRecordWire>) {
  using R = GatewayRecordWire;
  return json::record("GatewayRecord", json::required("request_id", &R::request_id), json::required("model", &R::model),
                      json::required("status", &R::status), json::required("duration_ms", &R::duration_ms),
                      json::optional("input_tokens", &R::input_tokens),
                      json::optional("output_tokens", &R::output_tokens),
                      json::optional("cache_creation_input_tokens", &R::cache_creation_input_tokens),
                      json::optional("cache_read_input_tokens", &R::cache_read_input_tokens),
                      json::optional("stop_reason", &R::stop_reason), json::required("stream", &R::stream),
                      json::optional("error", &R::error), json::required("started_at", &R::started_at),
                      json::required("request_body", &R::request_body).via<GatewayBodyCodec>(),
                      json::required("response_body", &R::response_body).via<GatewayBodyCodec>());
}

// The body of one upload: {"requests":[…]}, the records oldest first.
struct GatewayUploadBatch {
  std::span<const GatewayRecord> requests;
};

constexpr auto describe(json::Tag<GatewayUploadBatch>) {
  using R = GatewayUploadBatch;
  return json::record("GatewayUploadBatch", json::required("requests", &R::requests));
}

// The upload's body as the service receives it: compact, keys in byte order, numbers in the
// signed-exponent form (json::FloatForm), invalid UTF-8 replaced rather than refused.
std::string gateway_upload_body(std::span<const GatewayRecord> records);

// Sets each of the four counters that `usage` holds as a non-negative integer; leaves the others.
void extract_usage(const nlohmann::json& usage, GatewayUsage& into);

// The model, stop reason and usage of a stream of server-sent events: message_start gives the
// model and the first usage, message_delta the stop reason and the final usage; later events win.
StreamSummary parse_sse_summary(std::string_view stream);

// The stream as one document: every "data: " payload that is JSON, in order ("[DONE]" and
// non-JSON payloads left out).
nlohmann::json sse_to_json(std::string_view stream);

// The summary and, when asked for, the document of sse_to_json, reading every payload once.
struct StreamDigest {
  StreamSummary summary;
  nlohmann::json document;  // null unless asked for
};
StreamDigest digest_sse(std::string_view stream, bool with_document);

// With capture on, the value passed through the secret redaction (as JSON text); a value whose
// redaction is no JSON any more becomes a string of the redacted text. Nothing with capture off.
std::optional<nlohmann::json> sanitize_body(bool capture_bodies, const nlohmann::json& value);
// The same from a value's redacted JSON text.
nlohmann::json redacted_body(std::string_view redacted);

// For a status of 400 or more: the answer's error.message when it is a string, else
// "upstream status {}". Nothing below 400.
std::optional<std::string> upstream_error_message(const nlohmann::json& answer, std::uint16_t status);

// The error text of a streamed answer with status `status` whose bytes are `stream`: an error
// event's message (also under a status below 400); for a status of 400 or more without one, the
// error.message of a body that is one JSON value (how the model API refuses a streamed request),
// else "upstream status {}". Nothing for a status below 400 without an error event.
std::optional<std::string> stream_error_message(std::string_view stream, const StreamSummary& summary,
                                                std::uint16_t status);

// The most a request body may hold: 32 MiB.
inline constexpr std::size_t kGatewayBodyLimit = 32 * 1024 * 1024;

// The JSON text of the 413 answer to a body over the limit.
std::string body_too_large_text();

// The answer to a request body that could not be read: 413 with the JSON error when the failure
// was the size limit (its text names a "length limit"), else 400 "Failed to read request body".
runtime::HttpResponse body_error_response(std::string_view error_text);

// What the log and the record take from a messages request body.
struct MessagesRequestSummary {
  std::string model = "unknown";  // "model" when a string
  bool stream = false;            // "stream" is the boolean true
  std::uint64_t messages = 0;     // the length of the "messages" array
  std::uint64_t max_tokens = 0;   // "max_tokens" when a non-negative integer
};
MessagesRequestSummary summarize_messages_request(const nlohmann::json& body);

// The same summary read straight from the body's text, with no document built (a request body
// holds the whole conversation: the gateway reads it on every request, and the strict pull
// reader checks and skips a long one several times faster than a document is built). None, and
// the reader's message ("{reason} at line {} column {}"), when the text is not JSON. Unlike a
// document parse, values the summary does not read may hold numbers beyond a double's range
// and unpaired surrogate escapes: the grammar allows both.
struct MessagesRequestRead {
  std::optional<MessagesRequestSummary> summary;
  std::string error;
};
MessagesRequestRead read_messages_request(std::string_view text);

// Calls `visit` with each line of an event stream's text: split at line feeds, a carriage return
// before one dropped, invalid UTF-8 replaced first.
void for_each_sse_line(std::string_view stream, const std::function<void(std::string_view line)>& visit);

// The value when it is an integer of at least 0.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value);

// A JSON parse of `text`, or the parser's message in the form "{reason} at line {} column {}".
struct JsonParse {
  std::optional<nlohmann::json> value;
  std::string error;
};
JsonParse parse_json_text(std::string_view text);

}  // namespace vantrel::session

namespace vantrel::json {

// A record of the upload: written through its wire form (session::GatewayRecordWire).
template <>
struct Codec<session::GatewayRecord> {
  static void write(Writer& out, const session::GatewayRecord& record);
};

}  // namespace vantrel::json
