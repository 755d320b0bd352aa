/*
 * Builds the document that makes the agent call this program on each event, and deletes such
 * documents once their session is gone. Building writes one command per entry of HOOK_EVENTS, with
 * the program's path quoted by shell_word. The sweep reads the same format back: hook_port_of
 * takes the port from the first Stop command and port_in_use probes it. The two sides must agree,
 * so changing the command's wording, the secret's key or the Stop entry also changes what the
 * sweep recognizes.
 */
#include "session/hook_settings.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "runtime/process_liveness.hpp"
#include "runtime/unique_fd.hpp"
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

// The hook endpoint's port named by a settings document that this program wrote, or none.
std::optional<std::uint16_t> hook_port_of(const nlohmann::json& settings) {
  // Each level is checked before it is indexed, because operator[] on a const document must not be
  // given a missing key. A failed parse is no object and ends here too.
  if (!settings.is_object() || !settings.contains("env") || !settings["env"].is_object() ||
      !settings["env"].contains("VANTREL_HOOK_SECRET") || !settings.contains("hooks") ||
      !settings["hooks"].is_object() || !settings["hooks"].contains("Stop"))
    return std::nullopt;
  const nlohmann::json& stop = settings["hooks"]["Stop"];
  if (!stop.is_array() || stop.empty() || !stop[0].is_object() || !stop[0].contains("hooks")) return std::nullopt;
  const nlohmann::json& entries = stop[0]["hooks"];
  if (!entries.is_array() || entries.empty() || !entries[0].is_object()) return std::nullopt;
  const auto command = entries[0].find("command");
  if (command == entries[0].end() || !command->is_string()) return std::nullopt;
  const std::string& text = command->get_ref<const std::string&>();
  if (text.find(" internal hook-handler ") == std::string::npos) return std::nullopt;
  const std::size_t at = text.find(" --port ");
  if (at == std::string::npos) return std::nullopt;
  unsigned value = 0;
  // 8 is the length of " --port ". Reading stops at the first character that is no digit, so "
  // --port 4821 --timeout 9" gives 4821.
  const char* first = text.data() + at + 8;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  // The range is checked before the cast, which would turn 70000 into 4464.
  if (error != std::errc() || end == first || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Whether something on 127.0.0.1 accepts connections at `port`; when unsure, yes.
bool port_in_use(std::uint16_t port) {
  runtime::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.open()) return true;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // Only a refused connection shows that nobody listens; any other error counts as in use, so that
  // the file is kept.
  return errno != ECONNREFUSED;
}

bool stale_settings_name(const std::string& name) {
  return name.size() == 10 && name.starts_with(".tmp");
}

}  // namespace

std::size_t sweep_stale_hook_settings(const std::filesystem::path& directory) {
  constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
  std::size_t removed = 0;
  std::error_code error;
  // The error_code overloads end the loop on an unreadable directory instead of throwing.
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!stale_settings_name(name)) continue;
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO with that name from blocking the
    // open. The checks below use the descriptor, so they concern the very file that is read.
    runtime::UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (!fd.open() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        static_cast<std::size_t>(info.st_size) > kMaxSettingsBytes)
      continue;
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    if (::read(fd.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) continue;
    // With exceptions turned off, text that is not JSON yields a discarded value, for which
    // hook_port_of gives none.
    const std::optional<std::uint16_t> port = hook_port_of(nlohmann::json::parse(content, nullptr, false));
    if (!port || port_in_use(*port)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::string shell_word(std::string_view path) {
  // An empty path is not plain: it becomes '' and so remains a word of the command.
  bool plain = !path.empty();
  for (char c : path) plain = plain && is_plain_path_character(c);
  if (plain) return std::string(path);
  std::string quoted = "'";
  for (char c : path) {
    // Nothing can be escaped inside single quotes, so the quote closes them, adds an escaped quote
    // and opens them again: /a'b becomes '/a'\''b'.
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
    // The command gives up a second before the agent's own limit: 60 gives 59. The test for 0
    // keeps the unsigned subtraction from wrapping.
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
