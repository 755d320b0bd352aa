#pragma once
// The number of threads of this process, for tests that bound what a component starts.

#include <fstream>
#include <string>
#include <thread>

namespace vantrel::testing {

// The "Threads:" line of /proc/self/status; -1 when it cannot be read.
//
// The first call starts and joins one thread: a sanitizer starts its own background thread at
// the process's first thread, and that one must already be in the count a test starts from.
inline int process_thread_count() {
  static const bool warmed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

}  // namespace vantrel::testing
