#pragma once

#include <chrono>

namespace vantrel::services::crash {

// Reports a crash: when the program ends through std::terminate (an exception that nothing
// caught, a throwing destructor, a joinable thread destroyed, …), the exception is captured as a
// fatal event through the installed reporter and its delivery awaited for at most `wait`; then
// the handler that was in place before runs (the standard one prints the exception and aborts).
void install_terminate_handler(std::chrono::milliseconds wait = std::chrono::seconds(2));

}  // namespace vantrel::services::crash
