/*
 * Builds the paths of the shared index and of the per-process ones beside it, and reads the
 * process number back out of a file name. Parsing accepts only the stem `index`, while building
 * keeps the stem of the shared path.
 */
#include "lsp/storage/index_paths.hpp"

#include <fmt/format.h>

#include <charconv>

#include "text/utf8.hpp"

namespace vantrel::lsp {

namespace {

constexpr std::string_view per_process_prefix = "index-";

}  // namespace

std::filesystem::path shared_index_path(const std::filesystem::path& workspace_root) {
  return workspace_root / ".claude" / ".vantrel-lsp" / fmt::format("index{}", index_file_extension);
}

std::filesystem::path per_process_index_path(const std::filesystem::path& shared_path, std::uint32_t pid) {
  std::string stem = "index";
  if (shared_path.has_filename()) {
    std::string file_stem = shared_path.stem().native();
    if (text::is_valid_utf8(file_stem)) stem = file_stem;
  }
  return shared_path.parent_path() / fmt::format("{}-{}{}", stem, pid, index_file_extension);
}

std::optional<std::uint32_t> per_process_index_pid(std::string_view file_name) {
  // The length test requires at least one character between prefix and extension, which also keeps
  // the subtraction below from wrapping.
  if (!text::is_valid_utf8(file_name) || !file_name.starts_with(per_process_prefix) ||
      !file_name.ends_with(index_file_extension) ||
      file_name.size() <= per_process_prefix.size() + index_file_extension.size()) {
    return std::nullopt;
  }
  std::string_view digits = file_name.substr(
      per_process_prefix.size(), file_name.size() - per_process_prefix.size() - index_file_extension.size());
  // from_chars takes no plus sign, so one is dropped here: "+42" gives 42, "++42" is refused.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Refuses trailing characters, as in "12a", and values beyond 32 bits, such as 4294967296.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

}  // namespace vantrel::lsp
