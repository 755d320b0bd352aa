#pragma once
// The body that the hook command posts to the session's hook endpoint (POST /hook), one per hook
// event: the event's name and the agent's hook input as it came on standard input.
//
// The endpoint reads it with read_hook_event_request, which also decides the refusal of a body
// that does not read (415 without a JSON content type, 400 for malformed or cut-short JSON, 422
// for JSON that is not this record). Checking the caller and capping the body's size come before,
// in the endpoint; this reading takes the bytes it is given.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/json.hpp"

namespace vantrel::types::api {

struct HookEventRequest {
  std::string event_type;  // as the hook command was started for it, such as "UserPromptSubmit"
  nlohmann::json data;     // the agent's hook input; null counts as present
};

constexpr auto describe(json::Tag<HookEventRequest>) {
  using R = HookEventRequest;
  return json::record("HookEventRequest", json::required("event_type", &R::event_type),
                      json::required("data", &R::data));
}

// The body as the hook command sends it: a generic JSON object, so its keys come sorted at every
// depth (`data` before `event_type`), compact.
std::string write_hook_event_request(const HookEventRequest& request);

// Why the endpoint refuses a body, and with what answer.
struct HookBodyRefusal {
  std::uint16_t status = 0;  // 400, 415 or 422
  std::string text;          // the answer's plain-text body
};

using HookBodyReading = std::variant<HookEventRequest, HookBodyRefusal>;

// Whether a Content-Type header names JSON: application/json or application/<anything>+json,
// parameters such as a charset allowed.
bool is_json_content_type(std::string_view content_type);

// Reads a hook body. `content_type` is the request's Content-Type header (none when absent). Only
// the first JSON value of the body is read; what follows it is not looked at. A failure carries
// the path at which it happened ("event_type: invalid type: …").
HookBodyReading read_hook_event_request(std::optional<std::string_view> content_type, std::string_view body);

}  // namespace vantrel::types::api
