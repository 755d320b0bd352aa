#pragma once

// `code --status` / `sidecar status` and `code --stop` / `sidecar stop`: the sidecars serving the
// current directory, asked over their control sockets. Blocks the calling thread (file reads,
// socket exchanges).
//
//   if (flags.sidecar_status || flags.sidecar_stop) status = run_sidecar_control(flags, terminal);

#include "commands/code/code_flags.hpp"
#include "output/terminal.hpp"
#include "types/api/pid_file.hpp"

namespace vantrel::commands::code {

// Answers the control request of `flags` on the terminal's standard output; returns the exit
// status: 1 when a stop refused to choose among several sidecars (nothing was stopped), else 0.
// Throws the listing's failure, and a stop request's exchange failure (ending the stop there);
// everything else is reported in the output and is a success.
int run_sidecar_control(const CodeFlags& flags, output::Terminal& terminal);

// The stop of last resort for a sidecar whose socket does not take the request: SIGTERM to the
// pid file's process, only when its recorded start ticks (and executable, when recorded) match the
// live process, so that a reused pid is never signalled. A file without start ticks is never
// signalled. Whether the signal was delivered.
bool terminate_recorded_sidecar(const types::api::PidFile& pid_file);

}  // namespace vantrel::commands::code
