/*
 * Writes a text and flushes it under one stream lock, reporting a short write or a failed flush as
 * an error.
 */
#include "output/stdout_writer.hpp"

#include <cerrno>

namespace vantrel::output {

std::error_code write_stream(std::FILE* stream, std::string_view text) {
  flockfile(stream);
  errno = 0;
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stream);
  const bool flushed = std::fflush(stream) == 0;
  // Saved before unlocking, so that later calls cannot change it.
  const int error = errno;
  funlockfile(stream);
  if (written == text.size() && flushed) return {};
  return std::error_code(error != 0 ? error : EIO, std::generic_category());
}

void write_stdout(std::string_view text) {
  (void)write_stream(stdout, text);
}

}  // namespace vantrel::output
