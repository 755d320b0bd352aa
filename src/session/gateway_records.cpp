/*
 * Turns gateway request and answer bytes into redacted upload records, and reads model, usage,
 * stop reason and error out of them. A stream goes line by line through for_each_sse_line, and the
 * events that parse feed a summary, a document of events, or both in one pass. Bodies pass through
 * redaction as text and are then parsed back into JSON. CapturedBody and CapturedEvents put that
 * work off until first asked, do it once, and then drop the raw bytes. Requests can be summarised
 * from a parsed document or directly from text, and the record codec at the end picks between
 * ready and captured bodies.
 */
#include "session/gateway_records.hpp"

#include <fmt/format.h>

#include <utility>

#include "json/reader.hpp"
#include "redact/redact_secrets.hpp"
#include "runtime/heap_trim.hpp"
#include "session/json_members.hpp"
#include "text/utf8.hpp"

namespace vantrel::session {
namespace {

using Json = nlohmann::json;

// The pointer leads into `object`, so it must not outlive it. A value that is not an object gives
// null, so callers can look up members in unchecked JSON.
const Json* member_of(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Calls `visit` with the JSON value of every "data: " payload of the stream that parses.
template <typename F>
void for_each_data_payload(std::string_view stream, F&& visit) {
  // The payload views point into a decoded copy that dies with this call; the parsed value is
  // moved to `visit`, which may keep it.
  for_each_sse_line(stream, [&](std::string_view line) {
    if (!line.starts_with("data: ")) return;
    const std::string_view payload = line.substr(6);
    if (payload == "[DONE]") return;
    // With exceptions off, a malformed payload comes back as a discarded value, so one bad event
    // is passed over and the rest of the stream is still read.
    Json value = Json::parse(payload, nullptr, false);
    if (!value.is_discarded()) visit(std::move(value));
  });
}

// The `replace` handler writes U+FFFD for invalid UTF-8 in a string, where the default handler
// would throw.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  // The parser stores `5` as unsigned, but a value built from a C++ int is signed, so both kinds
  // are tested. A signed 5 gives 5; -1, 5.0 and "5" give nothing.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

// `visit` gets views into a local decoded copy, so it must copy what it wants to keep. "a\r\n\nb"
// gives "a", "" and "b"; a newline at the very end adds no empty line after it.
void for_each_sse_line(std::string_view stream, const std::function<void(std::string_view line)>& visit) {
  const std::string text = text::decode_utf8_lossy(stream);
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // npos + 1 wraps to 0, so without this test a last line that has no newline would be visited
    // forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
  }
}

// `size_` is taken from `body_` because the parameter has already been moved from; this needs
// `body_` to be declared before `size_`.
CapturedBody::CapturedBody(std::string body) : body_(std::move(body)), size_(body_.size()) {}

// Safe to call from several threads: one does the work while the others wait. JSON is redacted in
// its compact form, so `{ "a" : 1 }` becomes `{"a":1}` first; other text is redacted after lossy
// decoding. The reference stays good as long as this object does.
const std::string& CapturedBody::redacted_text() {
  std::call_once(redacted_once_, [this] {
    JsonParse parsed = parse_json_text(body_);
    redacted_ = parsed.value ? redact::redact_secrets(compact(*parsed.value))
                             : redact::redact_secrets(text::decode_utf8_lossy(body_));
    // Swapping with a temporary gives the buffer back, while clear() would normally keep its
    // capacity. It must follow the redaction, which reads `body_`; from here on only `size_` tells
    // how large the body was.
    std::string().swap(body_);
    // The document and the copies of a large body are freed here, after the server's own ask
    // for a trim of the heap (made when the request was read) may have come and gone.
    if (size_ >= runtime::large_body_bytes) runtime::trim_heap_soon();
  });
  return redacted_;
}

// Parses the redacted text anew on each call and hands over the result, so only the text stays in
// memory between calls.
Json CapturedBody::record_value() {
  return redacted_body(redacted_text());
}

CapturedEvents::CapturedEvents(std::string stream) : stream_(std::move(stream)), size_(stream_.size()) {}

// Unlike CapturedBody, this keeps the finished value and returns a reference to it, so later calls
// cost nothing.
const Json& CapturedEvents::record_value() {
  std::call_once(made_once_, [this] {
    // sanitize_body gives a value whenever its first argument is true; the fallback only satisfies
    // the optional.
    value_ = sanitize_body(true, digest_sse(stream_, true).document).value_or(Json());
    std::string().swap(stream_);
  });
  return value_;
}

void GatewayBodyCodec::write(json::Writer& out, const Json* body) {
  if (body) {
    json::Codec<Json>::write(out, *body);
  } else {
    out.null();
  }
}

std::string gateway_upload_body(std::span<const GatewayRecord> records) {
  return json::write(GatewayUploadBatch{.requests = records}, json::Layout::compact, json::FloatForm::signed_exponent,
                     json::RecordKeys::byte_order);
}

// A counter is overwritten only by a usable count, so usage can be gathered over several events.
// After {"input_tokens":25,"output_tokens":1}, a later {"output_tokens":15} leaves 25 and 15. A
// counter that never appears stays empty, which is distinct from 0.
void extract_usage(const Json& usage, GatewayUsage& into) {
  if (!usage.is_object()) return;
  const std::pair<const char*, std::optional<std::uint64_t> GatewayUsage::*> counters[] = {
      {"input_tokens", &GatewayUsage::input_tokens},
      {"output_tokens", &GatewayUsage::output_tokens},
      {"cache_creation_input_tokens", &GatewayUsage::cache_creation_input_tokens},
      {"cache_read_input_tokens", &GatewayUsage::cache_read_input_tokens},
  };
  for (const auto& [key, field] : counters) {
    if (const Json* value = member_of(usage, key)) {
      if (auto count = non_negative_integer(*value)) into.*field = count;
    }
  }
}

namespace {

// Applied to the events in stream order, so a later value replaces an earlier one. Events of other
// types leave the summary alone.
void take_summary_of(const Json& event, StreamSummary& summary) {
  const std::string* type = json_string_member(event, "type");
  if (!type) return;
  if (*type == "message_start") {
    const Json* message = member_of(event, "message");
    if (!message || !message->is_object()) return;
    if (const std::string* model = json_string_member(*message, "model")) summary.model = *model;
    if (const Json* usage = member_of(*message, "usage")) extract_usage(*usage, summary.usage);
  } else if (*type == "message_delta") {
    const Json* delta = member_of(event, "delta");
    if (delta) {
      if (const std::string* stop = json_string_member(*delta, "stop_reason")) summary.stop_reason = *stop;
    }
    // Here usage sits beside `delta` in the event itself, while message_start carries it inside
    // `message`.
    if (const Json* usage = member_of(event, "usage")) extract_usage(*usage, summary.usage);
  } else if (*type == "error") {
    if (const Json* error = member_of(event, "error")) {
      if (const std::string* message = json_string_member(*error, "message")) summary.error = *message;
    }
  }
}

Json events_document(Json events) {
  return Json{{"type", "streaming_response"}, {"events", std::move(events)}};
}

}  // namespace

StreamSummary parse_sse_summary(std::string_view stream) {
  StreamSummary summary;
  for_each_data_payload(stream, [&](const Json& event) { take_summary_of(event, summary); });
  return summary;
}

Json sse_to_json(std::string_view stream) {
  Json events = Json::array();
  for_each_data_payload(stream, [&](Json event) { events.push_back(std::move(event)); });
  return events_document(std::move(events));
}

// Gives in one pass what parse_sse_summary and sse_to_json would need two for. Without
// `with_document`, the events are dropped once summarised and `document` keeps its initial value.
StreamDigest digest_sse(std::string_view stream, bool with_document) {
  StreamDigest digest;
  Json events = Json::array();
  for_each_data_payload(stream, [&](Json event) {
    // Must come before the move below, which leaves `event` without its content.
    take_summary_of(event, digest.summary);
    if (with_document) events.push_back(std::move(event));
  });
  if (with_document) digest.document = events_document(std::move(events));
  return digest;
}

// Text that does not parse, because it was never JSON or because redaction broke its syntax, is
// kept whole as a JSON string, so a body is not lost.
Json redacted_body(std::string_view redacted) {
  Json parsed = Json::parse(redacted, nullptr, false);
  if (parsed.is_discarded()) return Json(std::string(redacted));
  return parsed;
}

// Nothing at all means that bodies are not captured, which differs from a captured JSON null.
// Redaction works on text, hence the way through compact() and back.
std::optional<Json> sanitize_body(bool capture_bodies, const Json& value) {
  if (!capture_bodies) return std::nullopt;
  return redacted_body(redact::redact_json_text(compact(value)));
}

// Below 400 there is no error, whatever the answer holds. From 400 up there is always a message: a
// 503 without a string at `error.message` gives "upstream status 503".
std::optional<std::string> upstream_error_message(const Json& answer, std::uint16_t status) {
  if (status < 400) return std::nullopt;
  if (const Json* error = member_of(answer, "error")) {
    if (const std::string* message = json_string_member(*error, "message")) return *message;
  }
  return fmt::format("upstream status {}", status);
}

std::optional<std::string> stream_error_message(std::string_view stream, const StreamSummary& summary,
                                                std::uint16_t status) {
  // Checked before the status, since an error event can arrive in a stream that began with 200.
  if (summary.error) return summary.error;
  if (status < 400) return std::nullopt;
  // A failing status may come with one plain JSON document instead of events, so the whole text is
  // tried. If it does not parse, null is passed on and the message falls back to the status.
  const Json whole = Json::parse(stream, nullptr, false);
  return upstream_error_message(whole.is_discarded() ? Json() : whole, status);
}

std::string body_too_large_text() {
  const Json body{
      {"type", "error"},
      {"error",
       {{"type", "request_too_large"},
        {"message", fmt::format("Request body exceeds the {}MB gateway limit", kGatewayBodyLimit / (1024 * 1024))}}}};
  return body.dump();
}

runtime::HttpResponse body_error_response(std::string_view error_text) {
  // The case is told only by the words "length limit" in the error text; if that wording changes,
  // an oversized body is answered with 400 instead of 413.
  if (error_text.find("length limit") != std::string_view::npos) {
    return runtime::HttpResponse::json(413, body_too_large_text());
  }
  return runtime::HttpResponse::text(400, "Failed to read request body");
}

// Members that are missing or of the wrong type do not fail the request: they leave the default,
// or 0 for a `max_tokens` that is negative or fractional.
MessagesRequestSummary summarize_messages_request(const Json& body) {
  MessagesRequestSummary summary;
  if (const std::string* model = json_string_member(body, "model")) summary.model = *model;
  // get<bool>() throws on a value that is not a boolean, so the type test has to come first.
  if (const Json* stream = member_of(body, "stream")) summary.stream = stream->is_boolean() && stream->get<bool>();
  if (const Json* messages = member_of(body, "messages"); messages && messages->is_array()) {
    summary.messages = messages->size();
  }
  if (const Json* max_tokens = member_of(body, "max_tokens"))
    summary.max_tokens = non_negative_integer(*max_tokens).value_or(0);
  return summary;
}

namespace {

// "line {} column {}" of byte `position` of `text`.
std::string line_and_column(std::string_view text, std::size_t position) {
  std::size_t line = 1;
  std::size_t column = 0;
  const std::size_t end = std::min(position, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column);
}

// "{reason} at line {} column {}" for the parser's exception `what` at byte `position`.
std::string parse_failure_text(std::string_view text, std::string_view what, std::size_t position) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error …"
  const std::size_t colon = what.find(": ");
  // Cuts off the library's prefix together with its own position, as ours is added below. Text
  // without ": " is kept whole.
  const std::string_view reason = colon == std::string_view::npos ? what : what.substr(colon + 2);
  return fmt::format("{} at {}", reason, line_and_column(text, position));
}

}  // namespace

JsonParse parse_json_text(std::string_view text) {
  try {
    return {Json::parse(text), {}};
  } catch (const Json::parse_error& error) {
    // parse_error derives from Json::exception, so this handler must stay first, or its exact byte
    // position would be lost to the general one.
    return {std::nullopt, parse_failure_text(text, error.what(), error.byte)};
  } catch (const Json::exception& error) {
    // A number too large for a double ("number overflow"): no usable JSON either. The parser
    // does not say where it stopped, so the position given is the end.
    return {std::nullopt, parse_failure_text(text, error.what(), text.size())};
  }
}

namespace {

enum class SummaryMember { other, model, stream, messages, max_tokens };

SummaryMember summary_member(std::string_view name) {
  if (name == "model") return SummaryMember::model;
  if (name == "stream") return SummaryMember::stream;
  if (name == "messages") return SummaryMember::messages;
  if (name == "max_tokens") return SummaryMember::max_tokens;
  return SummaryMember::other;
}

// The top-level object's members, read into the summary; a name given twice counts with its
// last value, as in a parsed document.
void read_summary_members(::vantrel::json::Reader& reader, MessagesRequestSummary& summary) {
  // The caller has only peeked at the `{`; this consumes it. Each enter_nesting here is paired
  // with a leave_nesting once its object or array has ended.
  reader.advance();
  reader.enter_nesting();
  std::string scratch;
  for (bool first = true; reader.next_member(first);) {
    // The name is turned into an enum value at once, because `scratch` is used again for the next
    // key.
    const SummaryMember member = summary_member(reader.read_key_body(scratch));
    reader.expect_colon();
    const int next = reader.peek_past_whitespace();
    // Every case must consume exactly one value, even one it has no use for, or next_member would
    // start in the middle of it.
    switch (member) {
      case SummaryMember::model:
        // Reset first, so that {"model":"a","model":5} ends with the default and not with "a".
        summary.model = MessagesRequestSummary().model;
        if (next != '"') {
          reader.skip_value();
          break;
        }
        reader.advance();
        reader.read_string_body(summary.model);
        break;
      case SummaryMember::stream:
        summary.stream = next == 't';  // `true`, once the skip has checked it
        reader.skip_value();
        break;
      case SummaryMember::messages:
        // Starts again for a repeated `messages`: an array of three followed by an array of one
        // counts 1.
        summary.messages = 0;
        if (next != '[') {
          reader.skip_value();
          break;
        }
        reader.advance();
        reader.enter_nesting();
        for (bool first_element = true; reader.next_element(first_element);) {
          reader.skip_value();
          ++summary.messages;
        }
        reader.end_array();
        reader.leave_nesting();
        break;
      case SummaryMember::max_tokens:
        summary.max_tokens = 0;
        // A number of another kind is still consumed by read_number, but leaves the 0 set above.
        if (next == '-' || (next >= '0' && next <= '9')) {
          const ::vantrel::json::Number number = reader.read_number();
          if (number.kind == ::vantrel::json::Number::Kind::unsigned_integer)
            summary.max_tokens = number.unsigned_value;
        } else {
          reader.skip_value();
        }
        break;
      case SummaryMember::other:
        reader.skip_value();
        break;
    }
  }
  reader.end_object();
  reader.leave_nesting();
}

}  // namespace

// Builds no document: it keeps only the summary, yet checks the whole text. The result holds
// either a summary or an error text, never both.
MessagesRequestRead read_messages_request(std::string_view text) {
  MessagesRequestSummary summary;
  try {
    ::vantrel::json::Reader reader(text, ::vantrel::json::Source::text);
    if (reader.peek_past_whitespace() == '{') {
      read_summary_members(reader, summary);
    } else {
      // Valid JSON that is not an object, such as `[1]`, is no error here; it gives a summary with
      // its defaults.
      reader.skip_value();
    }
    // Without this, text after the first value, as in `{} x`, would be accepted.
    reader.expect_end_of_input();
  } catch (const ::vantrel::json::ReadFailure& failure) {
    return {std::nullopt, failure.error.to_string()};
  }
  // The reader checks the strings it reads; those it skips are checked here, in one pass over
  // the whole text (outside strings, a byte that is not ASCII was a syntax fault already).
  if (!text::is_valid_utf8(text)) {
    std::size_t at = 0;
    for (text::DecodedCharacter c; at < text.size() && (c = text::decode_utf8_at(text, at)).valid;) at += c.length;
    const std::string_view reason = ::vantrel::json::syntax_text(::vantrel::json::Syntax::invalid_unicode_code_point);
    return {std::nullopt, fmt::format("{} at {}", reason, line_and_column(text, at))};
  }
  return {std::move(summary), {}};
}

}  // namespace vantrel::session

namespace vantrel::json {

// A ready body wins over a captured one, and with neither the pointer stays null. Writing a record
// may therefore be what first triggers the redaction of its captured bodies.
void Codec<session::GatewayRecord>::write(Writer& out, const session::GatewayRecord& record) {
  // A captured request body is made into its value here, one record at a time.
  std::optional<nlohmann::json> captured_request;
  // This pointer may come to lead into `captured_request`, which is why that optional is declared
  // outside the `if` and lives until the write is done.
  const nlohmann::json* request_body = record.request_body ? &*record.request_body : nullptr;
  if (!request_body && record.captured_request)
    request_body = &captured_request.emplace(record.captured_request->record_value());
  const nlohmann::json* response_body = record.response_body ? &*record.response_body : nullptr;
  // No local copy is needed: the reference leads to the value that the captured response keeps for
  // itself.
  if (!response_body && record.captured_response) response_body = &record.captured_response->record_value();
  Codec<session::GatewayRecordWire>::write(out,
                                           session::GatewayRecordWire{
                                               .request_id = record.request_id,
                                               .model = record.model,
                                               .status = record.status,
                                               .duration_ms = record.duration_ms,
                                               .input_tokens = record.usage.input_tokens,
                                               .output_tokens = record.usage.output_tokens,
                                               .cache_creation_input_tokens = record.usage.cache_creation_input_tokens,
                                               .cache_read_input_tokens = record.usage.cache_read_input_tokens,
                                               .stop_reason = record.stop_reason,
                                               .stream = record.stream,
                                               .error = record.error,
                                               .started_at = record.started_at,
                                               .request_body = request_body,
                                               .response_body = response_body,
                                           });
}

}  // namespace vantrel::json
