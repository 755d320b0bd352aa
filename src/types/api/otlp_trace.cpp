/*
 * Reads the trace body into its records and brings integer attribute values to decimal text,
 * whether they come as strings or numbers. The codec does this while parsing, `otlp_int_text` on
 * JSON already parsed.
 */
#include "types/api/otlp_trace.hpp"

namespace vantrel::types::api {

void OtlpIntTextCodec::read(json::Reader& in, std::string& out) {
  constexpr std::string_view expected = "a string or an integer";
  int c = in.peek_past_whitespace();
  if (c == json::Reader::end_of_input) in.fail_at_next(json::Syntax::eof_value);
  if (c == '"') {
    in.advance();
    // The content is not checked for digits here; text such as "abc" is kept and only turned down
    // by the number parsers.
    in.read_string_body(out);
    return;
  }
  if (c != '-' && (c < '0' || c > '9')) in.fail_invalid_type(expected);
  json::Number number = in.read_number();
  switch (number.kind) {
    case json::Number::Kind::unsigned_integer:
      out = std::to_string(number.unsigned_value);
      return;
    case json::Number::Kind::negative_integer:
      out = std::to_string(number.negative_value);
      return;
    case json::Number::Kind::floating:
      // Even 5.0 is refused, as it is read as floating.
      in.fail_invalid_type(number.describe(), expected);
  }
}

void OtlpIntTextCodec::write(json::Writer& out, const std::string& value) {
  out.string(value);
}

json::ReadResult<OtelTraceData> read_otel_trace_data(std::string_view body) {
  return json::read_bytes<OtelTraceData>(body);
}

std::optional<std::string> otlp_int_text(const nlohmann::json& attribute_value) {
  if (!attribute_value.is_object()) return std::nullopt;
  auto member = attribute_value.find("intValue");
  if (member == attribute_value.end()) return std::nullopt;
  if (member->is_string()) return member->get<std::string>();
  // Must precede the signed test, which also accepts unsigned values and would misread those above
  // the signed range.
  if (member->is_number_unsigned()) return std::to_string(member->get<std::uint64_t>());
  if (member->is_number_integer()) return std::to_string(member->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace vantrel::types::api
