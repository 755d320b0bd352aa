#include "lsp/documents/file_uri.hpp"

#include "text/case.hpp"
#include "text/percent.hpp"
#include "text/url.hpp"

namespace vantrel::lsp {

namespace {

// The path with its "%XX" escapes decoded; none when it would hold a NUL byte, which no path can.
std::optional<std::string> decoded_path(std::string_view escaped) {
  std::string decoded = text::percent_decode(escaped);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

}  // namespace

std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri) {
  // Editors send paths as they are as often as escaped: read leniently.
  const std::optional<text::UrlParts> url = text::parse_url(uri, text::UrlReading::lenient);
  if (!url || !text::equals_ignoring_ascii_case(url->scheme, "file")) return std::nullopt;
  if (url->userinfo || url->port || (!url->host.empty() && url->host != "localhost")) return std::nullopt;
  if (!url->path.starts_with('/')) return std::nullopt;
  auto decoded = decoded_path(url->path);
  if (!decoded) return std::nullopt;
  return std::filesystem::path(std::move(*decoded));
}

std::optional<std::string> path_to_file_uri(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  // The unreserved characters, "/" and the sub-delimiters that paths commonly hold stay.
  return "file://" + text::percent_encode(path.native(), "-._~/!$&'()*+,;=:@");
}

}  // namespace vantrel::lsp
