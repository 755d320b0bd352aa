#pragma once

// The crash-report set-up of the process entry.

#include <string>

#include "config/environment.hpp"
#include "services/crash/reporter.hpp"

namespace vantrel::main {

// "vantrel@0.2.3": the program name and version, formed once.
const std::string& release_name();

// Where and as what the process reports: the endpoint from VANTREL_CRASH_URL when set (empty
// turns reporting off), else the one built in (empty unless the build sets one); the environment
// from VANTREL_ENV when set and valid UTF-8, also when empty, else "production".
services::crash::ReporterSettings crash_report_settings(const config::EnvLookup& env = config::process_env());

// Installs the process's crash reporter and the crash (terminate) handler. Never fails the
// start-up: without an endpoint nothing is installed.
services::crash::Guard init_crash_reporting();

}  // namespace vantrel::main
