#pragma once

namespace vantrel::services {

// Ends the process now with `status`. Standard output and standard error are flushed and queued
// crash reports get up to 2 s to be delivered; then the process exits without running static
// destructors or waiting for tasks still running on other threads, which end with it.
//
// For the entry, and for the handlers that end the process with a status of their own.
[[noreturn]] void end_process(int status);

}  // namespace vantrel::services
