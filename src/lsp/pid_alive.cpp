/*
 * Tests a process id with kill, consulting errno only after failure.
 */
#include "lsp/pid_alive.hpp"

#include <cerrno>
#include <csignal>

namespace vantrel::lsp {

bool pid_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace vantrel::lsp
