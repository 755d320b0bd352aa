#include "main/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel::main {

void occupy_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: `fd` itself, since those below it are open by now. Children inherit
    // it, so they too start with their standard descriptors taken.
    const int opened = open("/dev/null", O_RDONLY);
    if (opened == -1 || opened == fd) continue;
    // Not expected; keep the number occupied all the same.
    dup2(opened, fd);
    close(opened);
  }
}

}  // namespace vantrel::main
