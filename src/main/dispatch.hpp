#pragma once

// From a parsed command line to its one handler.
//
// In order: --no-color; --plain; the debug log with the value of --debug; the background update
// check, except for the commands that launch a session (`code`, `sidecar`), `update` (which asks
// its user first) and the hook command that the agent runs per event; then the invocation's handler. A handler's
// AppError travels up unchanged; the entry prints it.

#include <functional>

#include "commands/command_context.hpp"
#include "commands/program/program.hpp"

namespace vantrel::main {

// The process-wide steps before a command runs, each replaceable by tests.
struct StartUpSteps {
  std::function<void()> background_update_check;
  std::function<void()> disable_colors;
  std::function<void()> enable_plain_output;
  std::function<void(bool enabled)> init_debug_log;

  // The program's own: the release check, the output switches and the debug log.
  static StartUpSteps standard();
};

// Runs the start-up steps for the line, then the invocation with --debug in the context.
void dispatch(const commands::ProgramLine& line, const StartUpSteps& steps, commands::CommandContext& context);

}  // namespace vantrel::main
