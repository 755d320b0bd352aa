#include "text/url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>

#include "text/hex.hpp"

namespace vantrel::text {
namespace {

// Stands in, in the copy that the parser reads, for a byte that lenient reading takes as an
// ordinary character: it has the same length, so every part maps back onto the text as written.
constexpr char kOrdinaryByte = 'x';

bool allowed_by_rfc3986(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=%";
  return c < 0x80 && kOthers.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_escape_at(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && hex_digit_value(static_cast<unsigned char>(text[i + 1])) >= 0 &&
         hex_digit_value(static_cast<unsigned char>(text[i + 2])) >= 0;
}

// The copy of `text` that lenient reading hands the parser.
std::string lenient_copy(std::string_view text) {
  std::string copy(text);
  for (std::size_t i = 0; i < copy.size(); ++i) {
    const auto c = static_cast<unsigned char>(copy[i]);
    if (!allowed_by_rfc3986(c) || (c == '%' && !is_escape_at(text, i))) copy[i] = kOrdinaryByte;
  }
  std::size_t rest = 0;  // where the path, query and fragment begin
  const std::size_t colon = copy.find(':');
  if (colon != std::string::npos && copy.compare(colon + 1, 2, "//") == 0) {
    const std::size_t start = colon + 3;
    const std::size_t end = std::min(copy.find_first_of("/?#", start), copy.size());
    const std::size_t last_at = copy.rfind('@', end == 0 ? 0 : end - 1);
    if (last_at != std::string::npos && last_at >= start) {
      for (std::size_t i = start; i < last_at; ++i) {
        if (copy[i] == '@' || copy[i] == '[' || copy[i] == ']') copy[i] = kOrdinaryByte;
      }
    }
    rest = end;
  } else if (colon != std::string::npos) {
    rest = colon + 1;
  }
  bool in_fragment = false;
  for (std::size_t i = rest; i < copy.size(); ++i) {
    char& c = copy[i];
    if (c == '[' || c == ']' || (c == '#' && in_fragment)) c = kOrdinaryByte;
    if (c == '#') in_fragment = true;
  }
  return copy;
}

// Boost.URL 1.81 ends a host that reads as an IPv4 address, or a port, where the address or the
// digits end, and takes what follows for the path ("http://127.0.0.1.example.com/" would be
// 127.0.0.1 with the path ".example.com/"). An authority is followed by nothing, "/", "?" or "#".
bool authority_misread(const boost::urls::url_view& url) {
  const std::string_view path = url.encoded_path();
  return url.has_authority() && !path.empty() && path.front() != '/';
}

// `part`, a view into `copy`, taken from the text as written.
template <class View>
std::string part_as_written(std::string_view text, std::string_view copy, const View& part) {
  return std::string(text.substr(static_cast<std::size_t>(part.data() - copy.data()), part.size()));
}

std::optional<UrlParts> parts_of(std::string_view text, std::string_view copy) {
  auto parsed = boost::urls::parse_uri(copy);
  if (!parsed) return std::nullopt;
  bool host_is_name = false;
  std::string reread;
  if (authority_misread(*parsed)) {
    // A host that begins with a digit is a name once that digit cannot start an address.
    const std::string_view host = parsed->encoded_host();
    if (host.empty() || host.front() < '0' || host.front() > '9') return std::nullopt;
    reread = std::string(copy);
    reread[static_cast<std::size_t>(host.data() - copy.data())] = kOrdinaryByte;
    parsed = boost::urls::parse_uri(reread);
    if (!parsed || authority_misread(*parsed)) return std::nullopt;
    copy = reread;
    host_is_name = true;
  }
  const boost::urls::url_view& url = *parsed;
  UrlParts parts;
  parts.scheme = part_as_written(text, copy, url.scheme());
  parts.has_authority = url.has_authority();
  if (url.has_userinfo()) parts.userinfo = part_as_written(text, copy, url.encoded_userinfo());
  parts.host = part_as_written(text, copy, url.encoded_host());
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      parts.host_kind = UrlHostKind::ipv4;
      parts.host_is_loopback = url.host_ipv4_address().to_bytes()[0] == 127;
      break;
    case boost::urls::host_type::ipv6:
      parts.host_kind = UrlHostKind::ipv6;
      parts.host_is_loopback = url.host_ipv6_address().is_loopback();
      break;
    case boost::urls::host_type::ipvfuture:
      parts.host_kind = UrlHostKind::ipvfuture;
      break;
    case boost::urls::host_type::name:
      parts.host_kind = UrlHostKind::name;
      parts.host_is_loopback = !host_is_name && url.host_name() == "localhost";
      break;
    case boost::urls::host_type::none:
      break;
  }
  if (url.has_port()) parts.port = part_as_written(text, copy, url.port());
  parts.path = part_as_written(text, copy, url.encoded_path());
  if (url.has_query()) parts.query = part_as_written(text, copy, url.encoded_query());
  if (url.has_fragment()) parts.fragment = part_as_written(text, copy, url.encoded_fragment());
  return parts;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text, UrlReading reading) {
  if (reading == UrlReading::strict) return parts_of(text, text);
  const std::string copy = lenient_copy(text);
  return parts_of(text, copy);
}

std::string percent_encode(std::string_view text, std::string_view kept, bool space_as_plus) {
  std::string kept_bytes(kept);
  std::erase(kept_bytes, '%');
  if (space_as_plus) std::erase(kept_bytes, ' ');
  const boost::urls::grammar::lut_chars unreserved =
      boost::urls::grammar::alnum_chars + boost::urls::grammar::lut_chars(kept_bytes.c_str());
  boost::urls::encoding_opts options;
  options.space_as_plus = space_as_plus;
  return boost::urls::encode(text, unreserved, options);
}

}  // namespace vantrel::text
