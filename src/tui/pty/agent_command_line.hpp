#pragma once
// The agent's command line, the same for every way a session starts it: under the full-screen
// interface, natively in the user's terminal (the sidecar) and headless (`code --prompt`). Each
// launch fills in what it passes; the order and the forms are decided here once.
//
//   std::vector<std::string> words = agent_command_line({.mode = AgentMode::Headless, .prompt = "hi",
//                                                       .settings_file = path});
//
// Forms: `--mcp-config` and `--allowedTools` take every following plain word in the agent, so
// their values are joined to them ("--mcp-config=PATH"); every other value is the next word.
// Order: -p PROMPT; --output-format F (with --verbose for "stream-json", which the agent needs
// with -p; left out for "text"); --debug; --settings FILE; --mcp-config=FILE; --allowedTools=LIST;
// --dangerously-skip-permissions; --chrome; --append-system-prompt TEXT (last of all in a headless
// run); --continue; --resume [ID]; --fork-session.

#include <optional>
#include <string>
#include <vector>

namespace vantrel::tui::pty {

enum class AgentMode { Interface, Native, Headless };

struct AgentCommandLine {
  AgentMode mode = AgentMode::Interface;
  std::optional<std::string> prompt;  // headless: -p PROMPT
  std::string output_format = "text";
  bool debug = false;
  std::optional<std::string> settings_file;
  std::optional<std::string> mcp_config_file;
  std::optional<std::string> allowed_tools;  // space-separated
  bool skip_permissions = false;
  bool chrome = false;
  std::optional<std::string> append_system_prompt;
  bool continue_session = false;
  // Absent: no --resume; present without an id: --resume alone (the agent's picker).
  std::optional<std::optional<std::string>> resume;
  bool fork_session = false;
};

// The arguments (without the program's name).
std::vector<std::string> agent_command_line(const AgentCommandLine& line);

}  // namespace vantrel::tui::pty
