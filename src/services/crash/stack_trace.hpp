#pragma once

#include <cstddef>
#include <vector>

#include "services/crash/event.hpp"

namespace vantrel::services::crash {

// The stack of the calling thread, innermost frame first, without the `skip` innermost frames
// (this function's own frame is never included). Each frame names its module by file name only,
// so no directory (and so no home directory) leaves the machine.
std::vector<StackFrame> capture_stack(std::size_t skip = 0);

}  // namespace vantrel::services::crash
