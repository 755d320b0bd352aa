#pragma once
// The trace body of an OTLP/JSON export (POST /v1/traces on the local telemetry receiver): the
// part the receiver uses — resource spans, scope spans, spans, their attributes and three kinds of
// attribute value. Every other member an exporter sends is skipped. Reading is all or nothing:
// one element anywhere that does not fit (an attribute without `key`, a time given as a number)
// makes the whole body unreadable, and the receiver then takes it for protobuf.
//
//   auto traces = read_otel_trace_data(body);
//   if (traces) for_each_span(*traces, [&](const Span& span) { … });
//
// Helpers over spans (times, tokens, the forwarded attribute object): types/api/otlp_spans.hpp.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace vantrel::types::api {

// OTLP/JSON sends 64-bit integers as decimal strings, but the agent's exporter sends every
// `intValue` as a JSON number. Both are accepted and kept as decimal text; any other value is
// refused ("expected a string or an integer").
struct OtlpIntTextCodec {
  static void read(json::Reader& in, std::string& out);
  static void write(json::Writer& out, const std::string& value);
};

struct AttributeValue {
  std::optional<std::string> string_value;  // "stringValue"
  std::optional<std::string> int_value;     // "intValue", as decimal text
  std::optional<double> double_value;       // "doubleValue": any JSON number
};

constexpr auto describe(json::Tag<AttributeValue>) {
  using R = AttributeValue;
  return json::record("AttributeValue", json::optional("stringValue", &R::string_value).element_required(),
                      json::optional("intValue", &R::int_value).element_required().via<OtlpIntTextCodec>(),
                      json::optional("doubleValue", &R::double_value).element_required());
}

struct Attribute {
  std::string key;
  std::optional<AttributeValue> value;
};

constexpr auto describe(json::Tag<Attribute>) {
  using R = Attribute;
  return json::record("Attribute", json::required("key", &R::key),
                      json::optional("value", &R::value).element_required());
}

struct Span {
  std::optional<std::string> name;
  // Decimal nanoseconds since the epoch; only a JSON string is accepted.
  std::optional<std::string> start_time_unix_nano;  // "startTimeUnixNano"
  std::optional<std::string> end_time_unix_nano;    // "endTimeUnixNano"
  std::optional<std::vector<Attribute>> attributes;
};

constexpr auto describe(json::Tag<Span>) {
  using R = Span;
  return json::record("Span", json::optional("name", &R::name).element_required(),
                      json::optional("startTimeUnixNano", &R::start_time_unix_nano).element_required(),
                      json::optional("endTimeUnixNano", &R::end_time_unix_nano).element_required(),
                      json::optional("attributes", &R::attributes).element_required());
}

struct ScopeSpan {
  std::optional<std::vector<Span>> spans;
};

constexpr auto describe(json::Tag<ScopeSpan>) {
  return json::record("ScopeSpan", json::optional("spans", &ScopeSpan::spans).element_required());
}

struct ResourceSpan {
  std::optional<std::vector<ScopeSpan>> scope_spans;  // "scopeSpans"
};

constexpr auto describe(json::Tag<ResourceSpan>) {
  return json::record("ResourceSpan", json::optional("scopeSpans", &ResourceSpan::scope_spans).element_required());
}

struct OtelTraceData {
  std::optional<std::vector<ResourceSpan>> resource_spans;  // "resourceSpans"
};

constexpr auto describe(json::Tag<OtelTraceData>) {
  return json::record("OtelTraceData",
                      json::optional("resourceSpans", &OtelTraceData::resource_spans).element_required());
}

// Reads a trace body from the request's bytes.
json::ReadResult<OtelTraceData> read_otel_trace_data(std::string_view body);

// Visits every span in document order: resource spans, their scope spans, their spans. Absent
// lists count as empty.
template <class Visit>
void for_each_span(const OtelTraceData& traces, Visit&& visit) {
  if (!traces.resource_spans) return;
  for (const ResourceSpan& resource : *traces.resource_spans) {
    if (!resource.scope_spans) continue;
    for (const ScopeSpan& scope : *resource.scope_spans) {
      if (!scope.spans) continue;
      for (const Span& span : *scope.spans) visit(span);
    }
  }
}

// The decimal text of an `intValue` inside an attribute value of a log or metric body, which the
// receiver holds as generic JSON: a decimal string as it is, a JSON integer as its digits; none
// for any other value or when the member is absent.
std::optional<std::string> otlp_int_text(const nlohmann::json& attribute_value);

}  // namespace vantrel::types::api
