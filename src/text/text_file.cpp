#include "text/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/utf8.hpp"

namespace vantrel::text {
namespace {

TextFileRead failure(std::error_code error, std::string message) {
  return TextFileRead{std::nullopt, error, std::move(message)};
}

TextFileRead system_failure(int error_number) {
  return failure(std::error_code(error_number, std::generic_category()), std::strerror(error_number));
}

}  // namespace

TextFileRead read_utf8_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_failure(errno);
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error_number = errno;
      ::close(fd);
      return system_failure(error_number);
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  if (!is_valid_utf8(bytes)) {
    return failure(std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8");
  }
  return TextFileRead{std::move(bytes), {}, {}};
}

}  // namespace vantrel::text
