#include "text/url_credentials.hpp"

#include "text/case.hpp"

namespace vantrel::text {
namespace {

bool is_web_scheme(std::string_view scheme) {
  return equals_ignoring_ascii_case(scheme, "http") || equals_ignoring_ascii_case(scheme, "https");
}

}  // namespace

std::string strip_url_credentials(std::string_view url) {
  size_t separator = url.find("://");
  if (separator == std::string_view::npos) return std::string(url);
  size_t authority_start = separator + 3;
  size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);

  std::string_view userinfo = authority.substr(0, at);
  std::string_view kept_userinfo;  // what stays before the "@", empty for none
  if (!is_web_scheme(url.substr(0, separator))) {
    kept_userinfo = userinfo.substr(0, userinfo.find(':'));
  }
  std::string stripped(url.substr(0, authority_start));
  if (!kept_userinfo.empty()) {
    stripped.append(kept_userinfo);
    stripped.push_back('@');
  }
  stripped.append(url.substr(authority_start + at + 1));
  return stripped;
}

}  // namespace vantrel::text
