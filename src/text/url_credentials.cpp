#include "text/url_credentials.hpp"

#include <algorithm>

#include "text/case.hpp"

namespace vantrel::text {
namespace {

bool is_web_scheme(std::string_view scheme) {
  return equals_ignoring_ascii_case(scheme, "http") || equals_ignoring_ascii_case(scheme, "https");
}

bool is_scheme_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// "?" and "#" do not end an authority in a message: an unescaped password may hold them, and
// ending there would keep the rest of it.
constexpr std::string_view kAuthorityEnds = "/\"'<>` \t\r\n";

}  // namespace

std::string strip_url_credentials(std::string_view url) {
  size_t separator = url.find("://");
  if (separator == std::string_view::npos) return std::string(url);
  size_t authority_start = separator + 3;
  // The userinfo is everything before the last "@" ahead of the path. A "?" or "#" does not end
  // it here: a token holding one, unescaped, must not be half kept.
  size_t path_start = url.find('/', authority_start);
  if (path_start == std::string_view::npos) path_start = url.size();
  size_t at = url.substr(authority_start, path_start - authority_start).rfind('@');

  std::string stripped(url.substr(0, authority_start));
  if (at != std::string_view::npos) {
    std::string_view userinfo = url.substr(authority_start, at);
    if (!is_web_scheme(url.substr(0, separator))) {
      std::string_view user = userinfo.substr(0, userinfo.find(':'));
      if (!user.empty()) stripped.append(user).push_back('@');
    }
    authority_start += at + 1;
  }
  // A query or fragment carries tokens as often as anything else ("?private_token=…").
  std::string_view rest = url.substr(authority_start);
  stripped.append(rest.substr(0, rest.find_first_of("?#")));
  return stripped;
}

std::string strip_url_credentials_in_text(std::string_view text) {
  std::string result;
  std::size_t copied = 0;  // text before this offset is in `result`
  std::size_t separator = text.find("://");
  while (separator != std::string_view::npos) {
    std::size_t scheme_start = separator;
    while (scheme_start > copied && is_scheme_character(text[scheme_start - 1])) --scheme_start;
    std::size_t authority_end = text.find_first_of(kAuthorityEnds, separator + 3);
    if (authority_end == std::string_view::npos) authority_end = text.size();
    const std::string_view authority = text.substr(separator + 3, authority_end - separator - 3);
    if (scheme_start < separator && authority.find('@') != std::string_view::npos) {
      result.append(text.substr(copied, scheme_start - copied));
      result.append(strip_url_credentials(text.substr(scheme_start, authority_end - scheme_start)));
      copied = authority_end;
    }
    separator = text.find("://", std::max(authority_end, separator + 3));
  }
  result.append(text.substr(copied));
  return result;
}

}  // namespace vantrel::text
