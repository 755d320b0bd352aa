#pragma once

// URLs, read and written in one place. Reading is Boost.URL's RFC 3986 parser, kept in url.cpp
// because its headers are heavy; this header gives the parts as plain strings.
//
//   parse_url("http://ada@[::1]:8080/v1?x=1#top")
//     -> scheme "http", userinfo "ada", host "[::1]" (ipv6, loopback), port "8080",
//        path "/v1", query "x=1", fragment "top"
//   percent_encode("a b/c", "-._~")        -> "a%20b%2Fc"
//   percent_encode("a b", "*-._", true)    -> "a+b"        (form encoding)
//
// Strict reading takes RFC 3986 as it stands. Lenient reading is for URLs that peers and users
// write the way browsers and curl send them: a space, a control byte, a byte above 0x7F, one of
// `"<>\^{|}`, a "%" without two hexadecimal digits, "[" or "]" outside an IPv6 host, a second
// "#", or an "@" in the userinfo (the last "@" before the path ends it) is read as an ordinary
// character of the part it stands in, and kept as written.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::text {

enum class UrlHostKind { none, name, ipv4, ipv6, ipvfuture };

struct UrlParts {
  std::string scheme;  // as written
  bool has_authority = false;
  std::optional<std::string> userinfo;  // as written, still percent-encoded
  std::string host;                     // as written; an IP literal in its brackets
  UrlHostKind host_kind = UrlHostKind::none;
  // 127.0.0.0/8, "::1", or a name that reads "localhost" once decoded.
  bool host_is_loopback = false;
  std::optional<std::string> port;      // the digits as written; empty after a bare ":"
  std::string path;                     // as written; empty or "/…" after an authority
  std::optional<std::string> query;     // without its "?"
  std::optional<std::string> fragment;  // without its "#"
};

enum class UrlReading { strict, lenient };

// The parts of an absolute URL ("scheme:…"); none when it is not one under `reading`.
std::optional<UrlParts> parse_url(std::string_view text, UrlReading reading = UrlReading::strict);

// Every byte but the ASCII letters and digits and those in `kept` as "%XX" (upper-case hex
// digits); with `space_as_plus` a space becomes "+" instead (whatever `kept` says). "%" is always encoded, even when
// `kept` names it, so that the result decodes back to `text`.
std::string percent_encode(std::string_view text, std::string_view kept, bool space_as_plus = false);

}  // namespace vantrel::text
