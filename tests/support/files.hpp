#pragma once
// Whole-file reads and writes for tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel::testing {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Replaces the file's content, creating parent directories; throws when it cannot be written.
void write_file(const std::filesystem::path& path, std::string_view content);

// The permission bits of the file (mode & 07777), or 0 when it does not exist.
unsigned file_mode(const std::filesystem::path& path);

}  // namespace vantrel::testing
