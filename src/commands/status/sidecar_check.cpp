#include "commands/status/sidecar_check.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <string_view>

namespace vantrel::commands::status {
namespace {

// The first `count` characters (UTF-8 code points) of the text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size(); ++end) {
    const bool starts_character = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
    if (starts_character && seen++ == count) break;
  }
  return text.substr(0, end);
}

}  // namespace

StatusCheck sidecar_check(const std::optional<types::api::DaemonStatus>& running) {
  if (!running) return {CheckState::Inactive, "not running"};
  std::string text = fmt::format("running (pid {}, {}s)", running->pid, running->uptime_secs);
  if (running->session_id) text += fmt::format(" session {}", first_characters(*running->session_id, 8));
  if (running->sensitive) text += " [sensitive]";
  return {CheckState::Ok, std::move(text)};
}

}  // namespace vantrel::commands::status
