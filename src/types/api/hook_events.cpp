#include "types/api/hook_events.hpp"

#include <fmt/format.h>

#include <map>
#include <string_view>

namespace vantrel::types::api {
namespace {

std::string_view kind_of_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "an integer";
    case nlohmann::json::value_t::number_float:
      return "a float";
    case nlohmann::json::value_t::string:
      return "a string";
    default:
      return "a sequence";  // arrays (JSON text yields no other kind here)
  }
}

// The key under which a data member is written. A member named like one of the envelope's own
// members written beside it (`event_type`, and `timestamp` when the event has one) would give the
// object a key twice, which readers settle differently (first wins, last wins, refused): the
// envelope keeps its name and the data member takes the prefix "data_", as often as it takes to
// find a name the data does not use, so no member is lost.
std::string flattened_key(const BufferedEvent& event, const std::string& key) {
  if (key != "event_type" && !(key == "timestamp" && event.timestamp)) return key;
  std::string renamed = "data_" + key;
  while (event.data.contains(renamed)) renamed.insert(0, "data_");
  return renamed;
}

bool has_colliding_member(const BufferedEvent& event) {
  return event.data.contains("event_type") || (event.timestamp && event.data.contains("timestamp"));
}

// Assumes the event can be flattened (see flatten_failure).
void write_flattened(json::Writer& out, const BufferedEvent& event) {
  out.begin_object();
  out.key("event_type");
  out.string(event.event_type);
  if (event.data.is_object()) {
    if (!has_colliding_member(event)) {
      for (const auto& [key, member] : event.data.items()) {
        out.key(key);
        json::detail::write_json_value(out, member);
      }
    } else {
      // Renamed members take their place in the byte order of the names written.
      std::map<std::string, const nlohmann::json*> members;
      for (const auto& [key, member] : event.data.items()) members.emplace(flattened_key(event, key), &member);
      for (const auto& [key, member] : members) {
        out.key(key);
        json::detail::write_json_value(out, *member);
      }
    }
  }
  if (event.timestamp) {
    out.key("timestamp");
    out.string(*event.timestamp);
  }
  out.end_object();
}

}  // namespace

std::optional<std::string> flatten_failure(const nlohmann::json& data) {
  if (data.is_object() || data.is_null()) return std::nullopt;
  return fmt::format("can only flatten structs and maps (got {})", kind_of_value(data));
}

Result<std::string> write_buffered_event(const BufferedEvent& event) {
  if (auto failure = flatten_failure(event.data)) return AppError::json(std::move(*failure));
  json::Writer out(json::Layout::compact);
  write_flattened(out, event);
  return out.take();
}

void FlattenedEventsCodec::write(json::Writer& out, const std::vector<BufferedEvent>& events) {
  out.begin_array();
  for (const BufferedEvent& event : events) {
    if (!flatten_failure(event.data)) write_flattened(out, event);
  }
  out.end_array();
}

SendHookEventsBody write_send_hook_events_request(const SendHookEventsRequest& request) {
  SendHookEventsBody body;
  for (std::size_t i = 0; i < request.events.size(); ++i) {
    if (auto failure = flatten_failure(request.events[i].data)) body.dropped.push_back({i, std::move(*failure)});
  }
  body.json = json::write_compact(request);
  return body;
}

std::optional<std::string> new_service_session_id(const SendHookEventsResponse& answer) {
  if (answer.sessions_created.empty()) return std::nullopt;
  return answer.sessions_created.back();
}

}  // namespace vantrel::types::api
