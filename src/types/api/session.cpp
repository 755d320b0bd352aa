/*
 * Reads sessions from parsed JSON; the answer reader only chooses which value to hand to the
 * single-session reader.
 */
#include "types/api/session.hpp"

#include <nlohmann/json.hpp>

namespace vantrel::types::api {

json::ReadResult<Session> session_from_value(const nlohmann::json& value) {
  return json::read_value<Session>(value);
}

json::ReadResult<std::vector<Session>> sessions_from_value(const nlohmann::json& value) {
  return json::read_value<std::vector<Session>>(value);
}

json::ReadResult<Session> session_from_answer(const nlohmann::json& answer) {
  if (answer.is_object()) {
    auto data = answer.find("data");
    // Presence alone decides: a null or malformed member yields its own read result, with no
    // second try on the whole answer.
    if (data != answer.end()) return session_from_value(*data);
  }
  return session_from_value(answer);
}

}  // namespace vantrel::types::api
