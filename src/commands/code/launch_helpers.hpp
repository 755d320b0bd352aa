#pragma once
// Small operations around the agent of a launch: its version, starting it with the terminal,
// the observing process's terminal signals, the sidecar's private log, the auto-detected
// blueprint context file, and the end-of-run summary.
//
//   std::optional<std::string> version = parse_agent_version(output_of_claude_version);
//   AgentChild agent = spawn_agent({"-p", prompt, "--settings", path}, environment);
//   std::filesystem::path context = blueprint_context_path();
//   if (write_new_blueprint_context(context, blueprint_context_text(*blueprint, tasks))) ...
//   remove_auto_blueprint_context(context);

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/code/code_flags.hpp"
#include "runtime/unique_fd.hpp"
#include "types/api/blueprint.hpp"
#include "types/api/blueprint_task.hpp"

namespace vantrel::commands::code {

// ---- The agent's version ----------------------------------------------------------------------

// A version token at the start of `text` after white space: digits, "." after a digit, "-" after
// a dot, letters after a "-"; it must hold a digit and a dot and not end with ".".
std::optional<std::string> version_token(std::string_view text);

// The version in the output of `claude --version`: after "version" (any case), else after
// "claude/", else at the start of the first line that holds one.
std::optional<std::string> parse_agent_version(std::string_view text);

// ---- Starting the agent -----------------------------------------------------------------------

// The environment of the agent: this process's, then `additions` in order (a later name wins).
using EnvironmentAdditions = std::vector<std::pair<std::string, std::string>>;

// A started agent: its pid. Not reaped by the destructor: the owner waits for it.
struct AgentChild {
  pid_t pid = -1;
};

// Starts "claude" (looked up on PATH) with `arguments`, standard input, output and error
// inherited, signal mask and dispositions reset, in a process group of its own when
// `own_group` (so that it and what it starts can be ended together). With `stdout_fd` at 0 or
// above, that descriptor is the agent's standard output instead. Throws AppError Io with the
// system's error when it cannot be started.
AgentChild spawn_agent(const std::vector<std::string>& arguments, const EnvironmentAdditions& additions,
                       bool own_group = false, int stdout_fd = -1);

// While it lives, what this process writes to standard output goes to standard error (or to
// /dev/null when `discard`), so that a headless run's standard output carries the agent's answer
// alone; agent_stdout() is the original standard output, for the agent. When the descriptors
// cannot be rearranged nothing changes and agent_stdout() is -1. The destructor puts standard
// output back.
class StdoutDiversion {
 public:
  explicit StdoutDiversion(bool discard);
  ~StdoutDiversion();
  StdoutDiversion(const StdoutDiversion&) = delete;
  StdoutDiversion& operator=(const StdoutDiversion&) = delete;

  int agent_stdout() const { return original_.get(); }

 private:
  runtime::UniqueFd original_;
};

// What the native launch passes to the agent.
struct NativeAgentRequest {
  std::string settings_path;
  std::optional<std::string> mcp_config_path;
  bool dangerously_skip_permissions = false;
  bool chrome = false;
  std::optional<std::string> append_system_prompt;
  bool continue_session = false;
  bool fork_session = false;
  std::optional<std::optional<std::string>> resume;
  std::map<std::string, std::string> env_map;
  EnvironmentAdditions env_list;
};

// The native agent's arguments (tui/pty/agent_command_line.hpp), in order: --settings FILE,
// --mcp-config=FILE, --dangerously-skip-permissions, --chrome, --append-system-prompt TEXT,
// --continue, --resume [id], --fork-session.
std::vector<std::string> native_agent_arguments(const NativeAgentRequest& request);

// spawn_agent with those arguments and the map, then the list, added to the environment; it
// keeps this process's group (the agent owns the terminal).
AgentChild spawn_native_agent(const NativeAgentRequest& request);

// Sets SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU and SIGHUP to "ignore" for this process.
void ignore_terminal_signals();

// Opens `path` for appending (created with mode 0600, no link followed) and makes its mode
// exactly 0600. Throws AppError Io.
runtime::UniqueFd open_private_log(const std::filesystem::path& path);

// ---- The auto-detected blueprint context ------------------------------------------------------

inline constexpr std::string_view blueprint_context_heading = "# Active Blueprint:";

// ".claude/blueprint-context.md" at the top level of the repository of the working directory
// (where `blueprint start` writes it), or in the working directory outside a repository.
std::filesystem::path blueprint_context_path();

// The Markdown of the context file: heading, description (500 characters at most, then "..."),
// the user's tasks, the footer.
std::string blueprint_context_text(const types::api::BlueprintSummary& blueprint,
                                   const std::vector<types::api::BlueprintTaskSummary>& tasks);

// Whether anything (a file, a directory, a link, even a dangling one) is at `path`.
bool blueprint_context_present(const std::filesystem::path& path);

// Writes `text` to `path` as a new file: its directory is created when missing and must be a
// real directory (a link there is refused, never followed), and the file is created with
// O_CREAT|O_EXCL|O_NOFOLLOW, so nothing is written through a link or over an existing file.
// The text (from the service) is written without control characters but line feeds and tabs.
// Logs under BLUEPRINT and returns false on any failure; a partly written file is removed.
bool write_new_blueprint_context(const std::filesystem::path& path, std::string_view text);

// Removes the file at `path` when it is a regular file (not a link) whose text begins with the
// auto-detect heading; a file from `blueprint start` stays. Never throws; logs under BLUEPRINT.
void remove_auto_blueprint_context(const std::filesystem::path& path);

// ---- The end-of-run summary -------------------------------------------------------------------

struct SessionStatistics {
  std::uint64_t elapsed_seconds = 0;
  std::uint64_t total_tokens = 0;
  double estimated_cost = 0;
};

// "59s", "1m 15s", "2m", "1h 2m", "1h".
std::string elapsed_text(std::uint64_t seconds);

// "999", "1.5K", "2M": a token count for a summary line.
std::string token_count_text(std::uint64_t tokens);

// The summary lines: title, the "session" row (completed / exited N, with the elapsed time),
// tokens and cost, the service session's first 8 characters, an empty line.
std::string session_summary_text(int exit_code, const std::optional<SessionStatistics>& statistics,
                                 const std::optional<std::string>& service_session_id);

// Prints session_summary_text to standard output.
void print_session_summary(int exit_code, const std::optional<SessionStatistics>& statistics,
                           const std::optional<std::string>& service_session_id);

}  // namespace vantrel::commands::code
