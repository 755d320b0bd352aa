#pragma once
// What a sidecar reports about itself: inside the status answer of its control socket, and one
// compact object per line for `code --status --json`.

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vantrel::types::api {

struct DaemonStatus {
  std::uint32_t pid = 0;
  std::optional<std::string> service_session_id;  // the service session, none before one exists
  std::string org_id;
  std::optional<std::string> project_id;
  std::string capture_mode;  // passed through as the sidecar was given it
  bool sensitive = false;    // no transcript is streamed
  std::uint64_t uptime_secs = 0;
  std::optional<std::uint32_t> claude_pid;
  bool is_leader = false;  // holds the leader role of its instance registry
};

// Written with every key, none as null. In the array form only `is_leader` may be left off.
constexpr auto describe(json::Tag<DaemonStatus>) {
  using R = DaemonStatus;
  return json::record(
      "DaemonStatus", json::required("pid", &R::pid),
      json::optional("session_id", &R::service_session_id).element_required(), json::required("org_id", &R::org_id),
      json::optional("project_id", &R::project_id).element_required(), json::required("capture_mode", &R::capture_mode),
      json::required("sensitive", &R::sensitive), json::required("uptime_secs", &R::uptime_secs),
      json::optional("claude_pid", &R::claude_pid).element_required(), json::defaulted("is_leader", &R::is_leader));
}

}  // namespace vantrel::types::api
