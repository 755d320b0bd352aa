#pragma once
// The number of threads of this process, for tests that bound what a component starts.

#include <fstream>
#include <string>

namespace vantrel::testing {

// The "Threads:" line of /proc/self/status; -1 when it cannot be read.
inline int process_thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace vantrel::testing
