#include "lsp/languages/language.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "text/case.hpp"
#include "text/utf8.hpp"

namespace vantrel::lsp {

namespace {

constexpr std::array<std::string_view, 7> ruby_file_names = {
    "Gemfile", "Rakefile", "Capfile", "Podfile", "Guardfile", "Berksfile", "Vagrantfile",
};

constexpr std::pair<std::string_view, Language> languages_by_extension[] = {
    {"rs", Language::Rust},        {"ts", Language::TypeScript},  {"tsx", Language::TypeScript},
    {"js", Language::JavaScript},  {"jsx", Language::JavaScript}, {"mjs", Language::JavaScript},
    {"cjs", Language::JavaScript}, {"rb", Language::Ruby},        {"rake", Language::Ruby},
    {"gemspec", Language::Ruby},
};

// The text after the last dot of a file name; none for a name without a dot or whose only
// dot is its first character (".bashrc").
std::optional<std::string_view> extension_of(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

// The path's last normal component, ignoring trailing separators and "." components; none
// when the path ends in ".." or is the root.
std::optional<std::string> file_name_of(const std::filesystem::path& path) {
  std::optional<std::string> last;
  for (const std::filesystem::path& part : path) {
    if (part.empty() || part == ".") continue;
    last = part.native();
  }
  if (!last || *last == ".." || *last == "/") return std::nullopt;
  return last;
}

}  // namespace

std::string_view language_name(Language language) {
  switch (language) {
    case Language::Rust:
      return "rust";
    case Language::TypeScript:
      return "typescript";
    case Language::JavaScript:
      return "javascript";
    case Language::Ruby:
      return "ruby";
    case Language::Unknown:
      break;
  }
  return "unknown";
}

Language detect_language(const std::filesystem::path& path) {
  std::optional<std::string> found = file_name_of(path);
  if (!found) return Language::Unknown;
  const std::string& file_name = *found;
  for (std::string_view ruby_name : ruby_file_names) {
    if (file_name == ruby_name) return Language::Ruby;
  }
  std::optional<std::string_view> extension = extension_of(file_name);
  if (!extension || !text::is_valid_utf8(*extension)) return Language::Unknown;
  std::string lowered = text::to_lower(*extension);
  for (const auto& [known, language] : languages_by_extension) {
    if (lowered == known) return language;
  }
  return Language::Unknown;
}

}  // namespace vantrel::lsp
