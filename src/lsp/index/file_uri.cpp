/*
 * Converts between file URIs and local paths with plain string work. One direction checks the
 * scheme, cuts the query and fragment, removes an optional host and percent-decodes the rest; the
 * other copies or escapes each byte of an absolute path. Input that does not fit gives none rather
 * than an approximate result.
 */
#include "lsp/index/file_uri.hpp"

#include <cctype>

#include "text/case.hpp"

namespace vantrel::lsp {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%XX" escapes; a "%" not followed by two hex digits stays as it is. None when the
// result would hold a NUL byte, which no path can.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound leaves room for both digits: for "%41" at the very end, i + 2 is the last index.
    // The digits give 4 * 16 + 1 = 65, the byte "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

bool scheme_is_file(std::string_view uri) { return text::starts_with_ignoring_ascii_case(uri, "file:"); }

// "%" is not kept, so a literal one is written as "%25" and decodes back to itself.
bool kept_unencoded(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '/':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri) {
  if (!scheme_is_file(uri)) return std::nullopt;
  std::string_view rest = uri.substr(5);
  // The cut comes before decoding, so an escaped "%3F" or "%23" stays part of the path. With
  // neither character present, npos keeps the whole text.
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
  auto decoded = percent_decode(rest);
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
      // A space, 0x20, takes digits[2] and digits[0] and becomes "%20".
      uri.push_back(digits[c >> 4]);
      uri.push_back(digits[c & 0x0F]);
    }
  }
  return uri;
}

}  // namespace vantrel::lsp
