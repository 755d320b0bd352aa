#include "services/crash/terminate_handler.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>

#include "services/crash/reporter.hpp"

namespace vantrel::services::crash {
namespace {

std::terminate_handler previous_handler = nullptr;
std::atomic<long long> delivery_wait_ms{2000};
std::atomic<bool> handling{false};

[[noreturn]] void report_and_terminate() {
  // A second crash while reporting the first goes straight to the previous handler.
  if (!handling.exchange(true)) {
    try {
      if (const std::exception_ptr exception = std::current_exception()) {
        capture_exception(exception, Level::Fatal);
      } else {
        capture_message("terminate called without an active exception", Level::Fatal);
      }
      flush(std::chrono::milliseconds(delivery_wait_ms.load()));
    } catch (...) {
      // Reporting must never stand in the way of the crash itself.
    }
  }
  if (previous_handler != nullptr) previous_handler();
  std::abort();
}

}  // namespace

void install_terminate_handler(std::chrono::milliseconds wait) {
  delivery_wait_ms.store(wait.count());
  const std::terminate_handler replaced = std::set_terminate(report_and_terminate);
  if (replaced != report_and_terminate) previous_handler = replaced;
}

}  // namespace vantrel::services::crash
