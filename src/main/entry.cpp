#include "main/entry.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "errors/app_error.hpp"
#include "main/crash_setup.hpp"
#include "main/dispatch.hpp"
#include "main/standard_descriptors.hpp"
#include "output/color.hpp"
#include "output/terminal.hpp"
#include "output/terminal_text.hpp"
#include "runtime/lazy_runtime.hpp"
#include "services/crash/process_end.hpp"
#include "services/crash/reporter.hpp"
#include "services/sign_in/browser_opener.hpp"

namespace vantrel::main {
namespace {

constexpr int success_status = 0;
constexpr int failure_status = 1;
constexpr int cancelled_status = 130;

int conclude_error(const AppError& error, std::ostream& errors) {
  if (error.is(AppError::Kind::Cancelled)) return cancelled_status;
  services::crash::capture_error(error);
  errors << error_line(error.message());
  return failure_status;
}

int conclude_internal_failure(const std::exception_ptr& failure, std::ostream& errors) {
  services::crash::capture_exception(failure, services::crash::Level::Fatal);
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
  }
  errors << error_line("Internal error: " + what);
  return failure_status;
}

// One worker per core for the tasks that commands spawn; blocking work has its own pool.
runtime::RuntimeOptions runtime_options() {
  runtime::RuntimeOptions options;
  options.io_threads = std::max(1u, std::thread::hardware_concurrency());
  return options;
}

}  // namespace

std::string error_line(std::string_view message) {
  const output::Style red{.color = output::Color::Red};
  // The message may quote the service or a file: no escape sequence of theirs reaches the terminal.
  return output::paint("✗", red) + " " + output::paint(output::lines_without_control_characters(message), red) + "\n";
}

int conclude(const std::exception_ptr& failure, std::ostream& errors) {
  if (!failure) return success_status;
  try {
    std::rethrow_exception(failure);
  } catch (const AppError& error) {
    return conclude_error(error, errors);
  } catch (...) {
    return conclude_internal_failure(failure, errors);
  }
}

void run_process(int argc, const char* const* argv) {
  occupy_standard_descriptors();
  // Built by the first command that asks for it; kept for the rest of the process, which ends
  // without releasing it.
  runtime::LazyRuntime runtime(runtime_options());
  // Installed once the command is known: the hook command, run once per agent event, goes without.
  std::optional<services::crash::Guard> crash_reporting;

  const std::unique_ptr<output::Terminal> terminal =
      output::standard_terminal([](std::string_view address) { return services::open_in_browser(address); });
  commands::CommandContext context{.runtime = runtime, .terminal = *terminal};
  std::exception_ptr failure;
  try {
    commands::ProgramParse parse =
        commands::parse_program(std::vector<std::string>(argv, argv + argc), cli::style_for_terminals());
    if (const auto* exit = std::get_if<cli::ParseExit>(&parse)) {
      // Help, the version and command-line errors end the process here; text that cannot be
      // written (standard output closed) is the I/O error of any other command.
      const std::error_code error = exit->to_stderr ? terminal->err(exit->text) : terminal->out(exit->text);
      if (error && !exit->to_stderr) throw AppError::io(error);
      services::end_process(exit->status);
    }
    const auto& line = std::get<commands::ProgramLine>(parse);
    if (!line.invocation.runs_per_event()) crash_reporting.emplace(init_crash_reporting());
    dispatch(line, StartUpSteps::standard(), context);
  } catch (...) {
    failure = std::current_exception();
  }
  services::end_process(conclude(failure, std::cerr));
}

}  // namespace vantrel::main
