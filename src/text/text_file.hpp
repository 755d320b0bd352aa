#pragma once

// Reading a whole file as UTF-8 text, with the reason when that is not possible.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace vantrel::text {

struct TextFileRead {
  std::optional<std::string> text;  // none when the file could not be read as UTF-8
  std::error_code error;            // why not: the system's error, or illegal_byte_sequence
  std::string message;              // the reason as a sentence for the user

  bool missing() const { return error == std::errc::no_such_file_or_directory; }
};

TextFileRead read_utf8_file(const std::filesystem::path& path);

}  // namespace vantrel::text
