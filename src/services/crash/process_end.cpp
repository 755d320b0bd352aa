#include "services/crash/process_end.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "services/crash/reporter.hpp"

namespace vantrel::services {

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);  // a failed flush changes nothing about the status
  crash::flush(std::chrono::seconds(2));
  std::_Exit(status);
}

}  // namespace vantrel::services
