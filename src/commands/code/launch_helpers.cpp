/*
 * Starts the agent, reads its version, diverts standard output, opens a private log, manages the
 * blueprint context file and formats the end-of-run summary. Native launches pass through
 * spawn_agent, which settles the environment, signals and descriptors the child gets. The context
 * file's functions are tied together by its heading: blueprint_context_text puts it first,
 * write_new_blueprint_context creates the file only where none exists, and
 * remove_auto_blueprint_context deletes it only if it still begins that way. Failures to start the
 * agent or open the log throw AppError; failures to write or remove the context file are logged
 * and the run goes on.
 */
#include "commands/code/launch_helpers.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "errors/app_error.hpp"
#include "output/color.hpp"
#include "output/debug_log.hpp"
#include "output/output_buffer.hpp"
#include "output/terminal_text.hpp"
#include "services/project/git_detector.hpp"
#include "text/case.hpp"
#include "text/char_class.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "tui/pty/agent_command_line.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vantrel::commands::code {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDescriptionLimit = 500;

// Reads errno, so it belongs straight after the failed call, before anything else can change the
// value.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

bool is_letter(char32_t code_point) {
  return text::is_alphanumeric(code_point) && !text::is_numeric(code_point);
}

// Searches the lowered copy but cuts from the original, so the token keeps its capitals. The
// offsets agree because lowering ASCII letters changes no lengths. Only the first match of the
// marker is tried.
std::optional<std::string> token_after(std::string_view original, std::string_view lowered, std::string_view marker) {
  const std::size_t at = lowered.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return version_token(original.substr(at + marker.size()));
}

std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string name_value(const std::string& name, const std::string& value) {
  return name + "=" + value;
}

}  // namespace

// ---- The agent's version ----------------------------------------------------------------------

std::optional<std::string> version_token(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const text::DecodedCharacter c = text::decode_utf8_at(text, at);
    if (!c.valid || !text::is_white_space(c.code_point)) break;
    at += c.length;
  }
  // A minus is taken after a digit and a dot, and letters after a minus: "2.1.0-beta.3 (x)" gives
  // "2.1.0-beta.3", while "v2.1" stops at the v and gives nothing.
  std::string token;
  bool digit = false;
  bool dot = false;
  bool dash = false;
  while (at < text.size()) {
    const text::DecodedCharacter c = text::decode_utf8_at(text, at);
    if (!c.valid) break;
    const char32_t cp = c.code_point;
    if (cp >= U'0' && cp <= U'9') {
      digit = true;
    } else if (cp == U'.' && digit) {
      dot = true;
    } else if (cp == U'-' && digit && dot) {
      dash = true;
    } else if (dash && is_letter(cp)) {
    } else {
      break;
    }
    token.append(text.substr(at, c.length));
    at += c.length;
  }
  // Turns away "2", which has no dot, and "2.1.", which ends in one. A digit seen means the token
  // is not empty, so back() is allowed.
  if (!digit || !dot || token.back() == '.') return std::nullopt;
  return token;
}

std::optional<std::string> parse_agent_version(std::string_view text) {
  // The labels are tried first: "9.9 tool" followed by a line "version 2.1" gives 2.1. Without a
  // usable label, the first line that begins with a version decides.
  const std::string lowered = text::to_ascii_lower(text);
  if (auto token = token_after(text, lowered, "version")) return token;
  if (auto token = token_after(text, lowered, "claude/")) return token;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto token = version_token(without_line_end(text.substr(start, end - start)))) return token;
    // The last line is tried even without a line feed after it; an empty text goes through the
    // loop once and gives nothing.
    if (end == text.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

// ---- Starting the agent -----------------------------------------------------------------------

AgentChild spawn_agent(const std::vector<std::string>& arguments, const EnvironmentAdditions& additions, bool own_group,
                       int stdout_fd) {
  // The environment: this process's, with every added name replacing an inherited one.
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view pair(*entry);
    const std::string_view name = pair.substr(0, pair.find('='));
    bool replaced = false;
    for (const auto& [added, value] : additions) replaced = replaced || added == name;
    if (!replaced) environment.emplace_back(pair);
  }
  // Of several additions with one name the last stays: A=1, B=2, A=3 becomes B=2, A=3. The
  // environment thus gets no name twice from the additions.
  for (std::size_t i = 0; i < additions.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < additions.size(); ++j) later = later || additions[j].first == additions[i].first;
    if (!later) environment.push_back(name_value(additions[i].first, additions[i].second));
  }
  std::vector<char*> envp;
  // The pointers are taken once the vector is complete, since growing it would move the strings
  // and leave them dangling. The strings must stay unchanged until the spawn has returned.
  for (std::string& pair : environment) envp.push_back(pair.data());
  envp.push_back(nullptr);

  std::vector<std::string> words{"claude"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // A signal mask and ignored signals survive exec. Without these two settings, an agent started
  // after ignore_terminal_signals would ignore Ctrl-C and a hang-up as well.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    // Group 0 stands for the child's own pid: the agent leads a new group, and signals sent to
    // this process's group do not reach it.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  // The agent gets this process's standard streams (its standard output replaced when asked) and
  // nothing else: no listening socket of the hook endpoint or the gateway, which would keep their
  // ports open (and the agent's hooks waiting) after this process is gone.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added: were the closing first, a stdout_fd of 3 or more
  // would be gone before it could be copied to descriptor 1.
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int failure = posix_spawnp(&pid, "claude", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number itself, so last_error would be the wrong source. The
  // attributes and actions are already released when this throws.
  if (failure != 0) throw AppError::io(std::error_code(failure, std::generic_category()));
  return AgentChild{.pid = pid};
}

StdoutDiversion::StdoutDiversion(bool discard) {
  // Flushes what was printed so far to the old target; left in the buffer, it would come out at
  // the new one.
  std::fflush(stdout);
  // The copy gets a number of 3 or more, clear of the standard streams, and is closed on exec, so
  // a started program does not inherit the real output.
  runtime::UniqueFd original(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!original.open()) return;
  runtime::UniqueFd null_device;
  if (discard) {
    null_device = runtime::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null_device.open()) return;
  }
  const int target = discard ? null_device.get() : STDERR_FILENO;
  int moved = -1;
  do {
    moved = ::dup2(target, STDOUT_FILENO);
  } while (moved < 0 && errno == EINTR);
  if (moved < 0) return;
  // Stored only once the switch has worked: after an early return original_ is not open and the
  // destructor leaves descriptor 1 alone.
  original_ = std::move(original);
}

StdoutDiversion::~StdoutDiversion() {
  if (!original_.open()) return;
  // Flushed while still diverted, so text printed in the meantime does not turn up on the restored
  // output.
  std::fflush(stdout);
  while (::dup2(original_.get(), STDOUT_FILENO) < 0 && errno == EINTR) {
  }
}

std::vector<std::string> native_agent_arguments(const NativeAgentRequest& request) {
  return tui::pty::agent_command_line({.mode = tui::pty::AgentMode::Native,
                                       .settings_file = request.settings_path,
                                       .mcp_config_file = request.mcp_config_path,
                                       .skip_permissions = request.dangerously_skip_permissions,
                                       .chrome = request.chrome,
                                       .append_system_prompt = request.append_system_prompt,
                                       .continue_session = request.continue_session,
                                       .resume = request.resume,
                                       .fork_session = request.fork_session});
}

AgentChild spawn_native_agent(const NativeAgentRequest& request) {
  // The list goes after the map, so for a name in both spawn_agent takes the list's value, and
  // within the list the last one.
  EnvironmentAdditions additions(request.env_map.begin(), request.env_map.end());
  additions.insert(additions.end(), request.env_list.begin(), request.env_list.end());
  return spawn_agent(native_agent_arguments(request), additions, false);
}

void ignore_terminal_signals() {
  // Holds for the whole process, with the former handling not kept; spawn_agent sets the signals
  // back to their defaults in the child.
  for (const int signal : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP}) ::signal(signal, SIG_IGN);
}

runtime::UniqueFd open_private_log(const fs::path& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and O_APPEND
  // puts each write at the current end of the file.
  runtime::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.open()) throw AppError::io(last_error());
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw AppError::io(last_error());
  if (!S_ISREG(status.st_mode)) throw AppError::io(std::make_error_code(std::errc::invalid_argument));
  // The mode given to open counts only for a file it creates, and the umask can cut it. An
  // existing log with 0644 is narrowed to 0600 here, or the open fails as a whole.
  if ((status.st_mode & 0777) != 0600) {
    int changed = 0;
    do {
      changed = ::fchmod(fd.get(), 0600);
    } while (changed != 0 && errno == EINTR);
    if (changed != 0) throw AppError::io(last_error());
  }
  return fd;
}

// ---- The auto-detected blueprint context ------------------------------------------------------

fs::path blueprint_context_path() {
  std::error_code error;
  const fs::path here = fs::current_path(error);
  // With no current directory to search from, the path stays relative and no repository is looked
  // for.
  if (error) return fs::path(".claude") / "blueprint-context.md";
  const fs::path top = services::git_detector::repo_toplevel(here).value_or(here);
  return top / ".claude" / "blueprint-context.md";
}

std::string blueprint_context_text(const types::api::BlueprintSummary& blueprint,
                                   const std::vector<types::api::BlueprintTaskSummary>& tasks) {
  // The heading has to stay first: remove_auto_blueprint_context compares the start of the file
  // with it.
  std::string text = fmt::format("{} {}\n\n", blueprint_context_heading, blueprint.name);
  if (blueprint.description) {
    const std::string_view description = *blueprint.description;
    // Counted in characters, not bytes: a description of 500 goes out whole, one of 501 as its
    // first 500 with "..." after them.
    if (text::character_count(description) <= kDescriptionLimit) {
      text += fmt::format("{}\n\n", description);
    } else {
      text += fmt::format("{}...\n\n", text::first_characters(description, kDescriptionLimit));
    }
  }
  if (!tasks.empty()) {
    text += "## Your Assigned Tasks\n\n";
    for (const auto& task : tasks) text += fmt::format("- **{}** ({})\n", task.name, task.status.value_or("pending"));
    text += "\n";
  }
  text += "---\n";
  text +=
      "*Auto-detected from project's active blueprint. Use `vantrel blueprint start <task-id>` for full task "
      "context.*\n";
  return text;
}

bool blueprint_context_present(const fs::path& path) {
  struct stat status {};
  // lstat looks at the link itself, so a symbolic link whose target is missing still counts as
  // present.
  return ::lstat(path.c_str(), &status) == 0;
}

bool write_new_blueprint_context(const fs::path& path, std::string_view service_text) {
  // The service's text cannot replay escape sequences when the file is shown.
  const std::string cleaned = output::document_without_control_characters(service_text);
  const std::string_view text = cleaned;
  const fs::path dir = path.parent_path();
  struct stat status {};
  // Whatever already stands at this path, even a link, skips the creation; the open below then
  // decides whether it is a real directory.
  if (::lstat(dir.c_str(), &status) != 0) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
      output::debug_logger::log_error("BLUEPRINT",
                                      fmt::format("failed to create .claude/ directory: {}", error.message()));
      return false;
    }
  }
  // The directory is opened without following a link, so a `.claude` link shipped in a cloned
  // repository cannot send the file elsewhere.
  runtime::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd.open()) {
    output::debug_logger::log_error("BLUEPRINT",
                                    fmt::format("failed to create .claude/ directory: {}", last_error().message()));
    return false;
  }
  const std::string name = path.filename().string();
  // O_EXCL makes check and creation one step: a file or link already there makes the call fail and
  // stays untouched. Going through dir_fd keeps to the directory opened above even if its path is
  // changed meanwhile.
  runtime::UniqueFd fd(
      ::openat(dir_fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.open()) {
    output::debug_logger::log_error(
        "BLUEPRINT", fmt::format("failed to write auto-detect context file: {}", last_error().message()));
    return false;
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before unlinkat, which can overwrite errno. A partial file left behind would make
      // O_EXCL refuse the next attempt.
      const std::error_code error = last_error();
      ::unlinkat(dir_fd.get(), name.c_str(), 0);
      output::debug_logger::log_error("BLUEPRINT",
                                      fmt::format("failed to write auto-detect context file: {}", error.message()));
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

void remove_auto_blueprint_context(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the check for a
  // regular file then turns the pipe away.
  runtime::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.open() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    const std::string reason = fd.open() ? "not a regular file" : last_error().message();
    output::debug_logger::log_error("BLUEPRINT",
                                    fmt::format("failed to read context file for cleanup check: {}", reason));
    return;
  }
  std::string head(blueprint_context_heading.size(), '\0');
  std::size_t got = 0;
  // Reads no more than the heading's length. A shorter file ends the loop early, and the shortened
  // head then fails the comparison, so the file is left in place.
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      output::debug_logger::log_error(
          "BLUEPRINT", fmt::format("failed to read context file for cleanup check: {}", last_error().message()));
      return;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  if (head != blueprint_context_heading) {
    output::debug_log("BLUEPRINT", "context file is from explicit start, leaving in place");
    return;
  }
  if (::unlink(path.c_str()) != 0) {
    output::debug_logger::log_error(
        "BLUEPRINT", fmt::format("failed to remove auto-detect context file: {}", last_error().message()));
    return;
  }
  output::debug_log("BLUEPRINT", "removed auto-detect context file on session end");
}

// ---- The end-of-run summary -------------------------------------------------------------------

std::string elapsed_text(std::uint64_t seconds) {
  // 59 gives "59s", 120 gives "2m" and 125 gives "2m 5s". From an hour on the seconds are dropped:
  // 3659 gives "1h" and 7384 gives "2h 3m".
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) {
    const std::uint64_t rest = seconds % 60;
    return rest == 0 ? fmt::format("{}m", seconds / 60) : fmt::format("{}m {}s", seconds / 60, rest);
  }
  const std::uint64_t rest = seconds % 3600;
  return rest < 60 ? fmt::format("{}h", seconds / 3600) : fmt::format("{}h {}m", seconds / 3600, rest / 60);
}

std::string token_count_text(std::uint64_t tokens) {
  if (tokens < 1000) return std::to_string(tokens);
  const bool millions = tokens >= 1'000'000;
  // One decimal, dropped when it is zero: 1000 gives "1K", 1500 gives "1.5K" and 1234567 gives
  // "1.2M".
  std::string number = fmt::format("{:.1f}", static_cast<double>(tokens) / (millions ? 1'000'000.0 : 1'000.0));
  if (number.ends_with(".0")) number.resize(number.size() - 2);
  return number + (millions ? "M" : "K");
}

std::string session_summary_text(int exit_code, const std::optional<SessionStatistics>& statistics,
                                 const std::optional<std::string>& service_session_id) {
  output::OutputBuffer buffer{.level = 1};
  buffer.title().blank();
  std::optional<std::string> elapsed;
  // A zero is left out rather than printed, here for the time and below for the tokens and the
  // cost; with both of those zero their line goes too.
  if (statistics && statistics->elapsed_seconds != 0) elapsed = elapsed_text(statistics->elapsed_seconds);
  const bool completed = exit_code == 0;
  const std::string value =
      completed ? output::paint("\u2713", {output::Color::Green}) + " completed"
                : output::paint("\u26a0", {output::Color::Yellow}) + fmt::format(" exited {}", exit_code);
  buffer.check_with_detail("session", completed ? output::RowKind::Success : output::RowKind::Warning, value,
                           elapsed ? std::optional<std::string_view>(*elapsed) : std::nullopt);
  if (statistics) {
    std::vector<std::string> parts;
    if (statistics->total_tokens != 0) parts.push_back(token_count_text(statistics->total_tokens) + " tokens");
    if (statistics->estimated_cost > 0) parts.push_back(fmt::format("${:.3f}", statistics->estimated_cost));
    if (!parts.empty()) {
      const std::string dot = " " + output::paint("\u2022", {output::Color::BrightBlack}) + " ";
      buffer.detail(1, fmt::format("{}", fmt::join(parts, dot)));
    }
  }
  if (service_session_id) {
    // substr stops at the end of the text, so an id of fewer than eight characters is shown whole.
    const std::string_view id = *service_session_id;
    buffer.detail(1, output::paint(fmt::format("session {}", id.substr(0, 8)), {output::Color::BrightBlack}));
  }
  buffer.blank();
  return buffer.text();
}

void print_session_summary(int exit_code, const std::optional<SessionStatistics>& statistics,
                           const std::optional<std::string>& service_session_id) {
  const std::string text = session_summary_text(exit_code, statistics, service_session_id);
  // Goes to descriptor 1 as it stands at this moment, so a StdoutDiversion still alive would
  // divert the summary too.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace vantrel::commands::code
