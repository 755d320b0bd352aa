/*
 * Gathers this process's identity and the time, with fallbacks instead of errors where a value is
 * unavailable.
 */
#include "services/instances/own_process.hpp"

#include <unistd.h>

#include <chrono>

#include "text/utf8.hpp"

namespace vantrel::services {

runtime::RecordedProcess own_process_identity() {
  runtime::RecordedProcess self;
  self.pid = static_cast<std::uint32_t>(::getpid());
  // RegistryLock::acquire refuses to take a lock when this is 0.
  self.start_ticks = runtime::process_start_ticks(self.pid).value_or(0);
  std::optional<std::string> exe = runtime::process_executable(self.pid);
  if (exe && text::is_valid_utf8(*exe)) self.exe_canonical = std::move(*exe);
  return self;
}

std::uint64_t unix_now_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // Without this test a negative count would wrap to a huge unsigned value.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace vantrel::services
