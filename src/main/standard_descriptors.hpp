#pragma once

// Descriptors 0, 1 and 2 are the standard streams only while they are open. A program started
// with one of them closed (`vantrel >&-`) would hand that number to the next file or socket it
// opens, and whatever it then prints would go into that file or connection. So before anything
// opens a descriptor, each closed one is taken by /dev/null, opened read-only: reading standard
// input finds its end, and writing to standard output or error fails (EBADF), which the commands
// report as the I/O error it is.

namespace vantrel::main {

void occupy_standard_descriptors();

}  // namespace vantrel::main
