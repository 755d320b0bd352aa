/*
 * Builds the argument list by appending words for the fields that are set, in source order. The
 * mode affects only the output format and where the system prompt goes.
 */
#include "tui/pty/agent_command_line.hpp"

namespace vantrel::tui::pty {

std::vector<std::string> agent_command_line(const AgentCommandLine& line) {
  std::vector<std::string> words;
  const auto value = [&words](const char* option, const std::string& text) {
    words.emplace_back(option);
    words.push_back(text);
  };
  // The mode is not checked here: a prompt set in any mode gives -p.
  if (line.prompt) value("-p", *line.prompt);
  if (line.mode == AgentMode::Headless && line.output_format != "text") {
    value("--output-format", line.output_format);
    if (line.output_format == "stream-json") words.emplace_back("--verbose");
  }
  if (line.debug) words.emplace_back("--debug");
  if (line.settings_file) value("--settings", *line.settings_file);
  if (line.mcp_config_file) words.push_back("--mcp-config=" + *line.mcp_config_file);
  if (line.allowed_tools) words.push_back("--allowedTools=" + *line.allowed_tools);
  if (line.skip_permissions) words.emplace_back("--dangerously-skip-permissions");
  if (line.chrome) words.emplace_back("--chrome");
  // The two tests on this flag exclude each other, so the system prompt is added at most once.
  const bool prompt_last = line.mode == AgentMode::Headless;
  if (line.append_system_prompt && !prompt_last) value("--append-system-prompt", *line.append_system_prompt);
  if (line.continue_session) words.emplace_back("--continue");
  if (line.resume) {
    words.emplace_back("--resume");
    // The outer optional asks for the option, the inner one holds the id: "abc" gives "--resume",
    // "abc".
    if (*line.resume) words.push_back(**line.resume);
  }
  if (line.fork_session) words.emplace_back("--fork-session");
  if (line.append_system_prompt && prompt_last) value("--append-system-prompt", *line.append_system_prompt);
  return words;
}

}  // namespace vantrel::tui::pty
