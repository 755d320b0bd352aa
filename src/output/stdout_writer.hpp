#pragma once

#include <cstdio>
#include <string_view>
#include <system_error>

namespace vantrel::output {

// Writes the text to the stream in one locked write and flushes it, so lines written from
// several threads never mix and output keeps its order with standard error. The system's error
// when the text could not be written whole.
std::error_code write_stream(std::FILE* stream, std::string_view text);

// write_stream to standard output, for printers that have nobody to tell about a failed write.
void write_stdout(std::string_view text);

}  // namespace vantrel::output
