#include "session/hook_settings.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "runtime/process_liveness.hpp"
#include "text/utf8.hpp"

namespace vantrel::session {

namespace {

bool is_plain_path_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '+' || c == '-';
}

std::optional<std::string> own_executable() {
  std::optional<std::string> path = runtime::process_executable(static_cast<std::uint32_t>(::getpid()));
  if (!path || path->empty()) return std::nullopt;
  return text::decode_utf8_lossy(*path);
}

}  // namespace

std::string shell_word(std::string_view path) {
  bool plain = !path.empty();
  for (char c : path) plain = plain && is_plain_path_character(c);
  if (plain) return std::string(path);
  std::string quoted = "'";
  for (char c : path) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

nlohmann::json build_hook_settings(std::uint16_t port, std::string_view secret,
                                   const std::optional<std::string>& executable) {
  const std::string program = executable ? shell_word(*executable) : std::string("vantrel");
  nlohmann::json hooks = nlohmann::json::object();
  for (const HookEvent& event : HOOK_EVENTS) {
    const std::uint32_t command_timeout = event.timeout_seconds > 0 ? event.timeout_seconds - 1 : 0;
    nlohmann::json hook = {
        {"type", "command"},
        {"command", fmt::format("{} internal hook-handler --event {} --port {} --timeout {}", program, event.name, port,
                                command_timeout)},
        {"timeout", event.timeout_seconds},
    };
    nlohmann::json group = {{"matcher", "*"}, {"hooks", nlohmann::json::array({std::move(hook)})}};
    hooks[std::string(event.name)] = nlohmann::json::array({std::move(group)});
  }
  return {{"env", {{"VANTREL_HOOK_SECRET", std::string(secret)}}}, {"hooks", std::move(hooks)}};
}

nlohmann::json build_hook_settings(std::uint16_t port, std::string_view secret) {
  return build_hook_settings(port, secret, own_executable());
}

}  // namespace vantrel::session
