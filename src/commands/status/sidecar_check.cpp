/*
 * Builds the sidecar's status line by appending to a base text, so the optional parts keep their
 * order: a running sidecar with both shows the session first and the sensitive tag last.
 */
#include "commands/status/sidecar_check.hpp"

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace vantrel::commands::status {

StatusCheck sidecar_check(const std::optional<types::api::DaemonStatus>& running) {
  if (!running) return {CheckState::Inactive, "not running"};
  std::string text = fmt::format("running (pid {}, {}s)", running->pid, running->uptime_secs);
  if (running->service_session_id)
    text += fmt::format(" session {}", text::first_characters(*running->service_session_id, 8));
  if (running->sensitive) text += " [sensitive]";
  return {CheckState::Ok, std::move(text)};
}

}  // namespace vantrel::commands::status
