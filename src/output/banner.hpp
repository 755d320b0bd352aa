#pragma once

#include <string>

#include "output/printers.hpp"

namespace vantrel::output {

// The start banner's text for a given mode, ending with a newline: "vantrel" drawn in block
// letters (cyan when colours are on), or in thin ASCII letters under --plain or on a dumb
// terminal, then the version right-aligned under it.
std::string banner_text(const OutputMode& mode);

}  // namespace vantrel::output
