/*
 * Gathers the crash reporter's settings, environment variables first and defaults after, and
 * starts the reporter with them. A standard exception from that start is swallowed, and the caller
 * then gets a default-constructed guard.
 */
#include "main/crash_setup.hpp"

#include <fmt/format.h>

#include "services/crash/terminate_handler.hpp"
#include "vantrel/build_config.hpp"

namespace vantrel::main {

const std::string& release_name() {
  static const std::string name = fmt::format("{}@{}", "vantrel", build::version);
  return name;
}

services::crash::ReporterSettings crash_report_settings(const config::EnvLookup& env) {
  return services::crash::ReporterSettings{
      .endpoint = config::env_text("VANTREL_CRASH_URL", env).value_or(build::default_crash_url),
      .release = release_name(),
      .environment = config::env_text("VANTREL_ENV", env).value_or("production"),
  };
}

services::crash::Guard init_crash_reporting() {
  services::crash::Guard guard;
  try {
    guard = services::crash::install(crash_report_settings());
  } catch (const std::exception&) {
    // A reporter that cannot start (no HTTP client) leaves the program without crash reports.
  }
  // Outside the try block, so the terminate handler is installed even when starting the reporter
  // threw.
  services::crash::install_terminate_handler();
  return guard;
}

}  // namespace vantrel::main
