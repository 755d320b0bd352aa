#include "lsp/documents/file_uri.hpp"

#include <cctype>

#include "text/case.hpp"
#include "text/percent.hpp"

namespace vantrel::lsp {

namespace {

// The path with its "%XX" escapes decoded; none when it would hold a NUL byte, which no path can.
std::optional<std::string> decoded_path(std::string_view escaped) {
  std::string decoded = text::percent_decode(escaped);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

bool scheme_is_file(std::string_view uri) {
  return text::starts_with_ignoring_ascii_case(uri, "file:");
}

bool kept_unencoded(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '/':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri) {
  if (!scheme_is_file(uri)) return std::nullopt;
  std::string_view rest = uri.substr(5);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  auto decoded = decoded_path(rest);
  if (!decoded) return std::nullopt;
  return std::filesystem::path(std::move(*decoded));
}

std::optional<std::string> path_to_file_uri(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path.native()) {
    if (kept_unencoded(c)) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(digits[c >> 4]);
      uri.push_back(digits[c & 0x0F]);
    }
  }
  return uri;
}

}  // namespace vantrel::lsp
