#pragma once

#include <string_view>

namespace vantrel::output {

// Writes the text to standard output in one locked write and flushes it, so lines written
// from several threads never mix and output keeps its order with standard error. Write errors
// are not reported: a printer has nobody to tell.
void write_stdout(std::string_view text);

}  // namespace vantrel::output
