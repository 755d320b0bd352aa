#pragma once

// The text of an exception for a log line or a message: `what()` of a standard exception, a
// thrown string as it is, and the caller's `unknown` for anything else.

#include <exception>
#include <string>
#include <string_view>

namespace vantrel {

std::string exception_text(const std::exception_ptr& failure, std::string_view unknown = "unknown failure");
// The same for the exception being handled: only inside a catch block.
std::string current_exception_text(std::string_view unknown = "unknown failure");

}  // namespace vantrel
