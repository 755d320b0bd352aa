// Test-only: runs the agent (`claude` from PATH) in a pseudo-terminal until it exits and prints
// its screen lines, then "exit={code}". The agent's options are the interface's:
//
//   pty_probe [--debug] [--settings FILE] [--mcp-config FILE] [--dangerously-skip-permissions]
//             [--chrome] [--append-system-prompt TEXT] [--size COLUMNSxROWS] [--input TEXT]
//
// --input writes TEXT to the agent's terminal once it runs. A spawn failure prints its text on
// standard error and exits 1; an agent still running after 20 s is killed and reported.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "errors/app_error.hpp"
#include "tui/pty/pty_session.hpp"

using namespace vantrel;

int main(int argc, char** argv) {
  tui::pty::AgentLaunch launch;
  std::string input;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "pty_probe: " << argument << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (argument == "--debug")
      launch.debug = true;
    else if (argument == "--settings")
      launch.settings_file = value();
    else if (argument == "--mcp-config")
      launch.mcp_config_file = value();
    else if (argument == "--dangerously-skip-permissions")
      launch.skip_permissions = true;
    else if (argument == "--chrome")
      launch.chrome = true;
    else if (argument == "--append-system-prompt")
      launch.append_system_prompt = value();
    else if (argument == "--input")
      input = value();
    else if (argument == "--size") {
      const std::string size = value();
      unsigned columns = 0, rows = 0;
      if (std::sscanf(size.c_str(), "%ux%u", &columns, &rows) != 2) return 2;
      launch.columns = static_cast<std::uint16_t>(columns);
      launch.rows = static_cast<std::uint16_t>(rows);
    } else {
      std::cerr << "pty_probe: unknown argument " << argument << "\n";
      return 2;
    }
  }
  std::unique_ptr<tui::pty::PtySession> agent;
  try {
    agent = tui::pty::spawn_agent(launch);
  } catch (const AppError& error) {
    std::cerr << error.message() << "\n";
    return 1;
  }
  if (!input.empty()) agent->write_input(input);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!agent->has_exited() && std::chrono::steady_clock::now() < deadline) {
    agent->feed_screen(agent->drain_output());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!agent->has_exited()) {
    std::cerr << "pty_probe: the agent did not exit; killing it\n";
    agent->kill();
  }
  // What the agent wrote just before it ended may still be on its way through the pump.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  agent->feed_screen(agent->drain_output());
  std::vector<tui::toolkit::Line> lines = agent->screen_lines();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (const tui::toolkit::Line& line : lines) {
    for (const tui::toolkit::Span& span : line.spans) std::cout << span.content;
    std::cout << "\n";
  }
  std::cout << "exit=" << agent->exit_code().value_or(1) << "\n";
  return 0;
}
