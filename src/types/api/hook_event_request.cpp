/*
 * Writes the hook event body for the sending side and reads it back for the endpoint. Reading
 * checks the content type first, then parses, and turns each failure into a status with a text, so
 * the caller gets either a request or a ready refusal.
 */
#include "types/api/hook_event_request.hpp"

#include "text/case.hpp"
#include "text/white_space.hpp"

namespace vantrel::types::api {

namespace {

// The reading error as the endpoint shows it: the path, ": " and the error, or the error alone
// when it happened at the root.
std::string error_text_with_path(const json::ReadError& error) {
  std::string path = error.path_text();
  if (path.empty()) return error.to_string();
  return path + ": " + error.to_string();
}

}  // namespace

std::string write_hook_event_request(const HookEventRequest& request) {
  nlohmann::json body = nlohmann::json::object();
  body["event_type"] = request.event_type;
  body["data"] = request.data;
  return json::write_compact(body);
}

bool is_json_content_type(std::string_view content_type) {
  // Without a ';' find gives npos and substr keeps the whole header value.
  std::string_view essence = text::trim_white_space(content_type.substr(0, content_type.find(';')));
  std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  if (!text::equals_ignoring_ascii_case(type, "application")) return false;
  // The size check wants a character before the suffix: "vnd.api+json" passes, a bare "+json" does
  // not.
  return text::equals_ignoring_ascii_case(subtype, "json") ||
         (subtype.size() > 5 && text::ends_with_ignoring_ascii_case(subtype, "+json"));
}

HookBodyReading read_hook_event_request(std::optional<std::string_view> content_type, std::string_view body) {
  if (!content_type || !is_json_content_type(*content_type)) {
    return HookBodyRefusal{415, "Expected request with `Content-Type: application/json`"};
  }
  auto request = json::read_bytes<HookEventRequest>(body, {.stop_after_value = true});
  if (request) return std::move(request).value();
  const json::ReadError& error = request.error();
  // A data error means well-formed JSON of the wrong shape, such as a missing `event_type`; every
  // other category gets 400.
  if (error.category() == json::ErrorCategory::data) {
    return HookBodyRefusal{422,
                           "Failed to deserialize the JSON body into the target type: " + error_text_with_path(error)};
  }
  return HookBodyRefusal{400, "Failed to parse the request body as JSON: " + error_text_with_path(error)};
}

}  // namespace vantrel::types::api
