#pragma once
// The agent's record of one live session: "{pid}.json" in the `sessions` directory under
// ~/.claude, written by the agent (keys in its own lowerCamelCase); the program only reads it.
// Every key the agent writes beyond these four is ignored. The session's transcript lies in the
// agent's project directory for `cwd` (types/api/transcript_location.hpp).

#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct SessionFile {
  std::string agent_session_id;  // key "sessionId"
  std::string cwd;
  std::optional<std::string> status;  // as the agent writes it, not interpreted
  std::optional<std::string> version;
};

constexpr auto describe(json::Tag<SessionFile>) {
  using R = SessionFile;
  return json::record("SessionFile", json::required("sessionId", &R::agent_session_id), json::required("cwd", &R::cwd),
                      json::optional("status", &R::status), json::optional("version", &R::version));
}

// "version={} status={}", with "?" for an absent value: the text that accompanies a found session.
std::string session_file_state_text(const SessionFile& file);

}  // namespace vantrel::types::api
