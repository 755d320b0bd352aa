#pragma once

// The start and the end of every process: install crash reporting, parse the arguments and
// dispatch the command they name, then turn its outcome into the exit status. The runtime is
// built only when a command first asks for it, so help, the version, the completion scripts and
// command-line errors start no threads.

#include <exception>
#include <ostream>
#include <string>
#include <string_view>

namespace vantrel::main {

// Reports and prints the outcome of the command and returns the exit status:
//   success              0    nothing printed or reported
//   AppError Cancelled   130  nothing printed or reported
//   any other AppError   1    reported first, then "✗ {message}" on `errors`
//   anything else        1    reported as a crash, then "✗ Internal error: {what}"
int conclude(const std::exception_ptr& failure, std::ostream& errors);

// "✗ {message}\n", the mark and the message each painted red (when colour escapes are on, by
// the colour rule that --no-color overrides; neither --plain nor a dumb terminal change it).
std::string error_line(std::string_view message);

// main: never returns; every path ends the process with its status.
[[noreturn]] void run_process(int argc, const char* const* argv);

}  // namespace vantrel::main
