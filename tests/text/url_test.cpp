#include "text/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::text {
namespace {

// "-" stands for a part that is not there.
std::string shown(const std::optional<std::string>& part) {
  return part ? *part : "-";
}

std::string shown(const UrlParts& url) {
  return url.scheme + " | " + shown(url.userinfo) + " | " + url.host + " | " + shown(url.port) + " | " + url.path +
         " | " + shown(url.query) + " | " + shown(url.fragment);
}

TEST(ParseUrl, TakesApartWhatRfc3986AllowsAndNothingElseWhenStrict) {
  struct Case {
    std::string text;
    std::string parts;  // "" when refused
  };
  const std::vector<Case> cases = {
      {"http://ada:p%40ss@[::1]:8080/v1/x?y=z#top", "http | ada:p%40ss | [::1] | 8080 | /v1/x | y=z | top"},
      {"HTTP://H%41st:/", "HTTP | - | H%41st |  | / | - | -"},
      {"https://h?#", "https | - | h | - |  |  | "},
      {"file:////srv/x", "file | - |  | - | //srv/x | - | -"},
      {"file:/tmp/a", "file | - |  | - | /tmp/a | - | -"},
      {"mailto:ada@h", "mailto | - |  | - | ada@h | - | -"},
      {"http://[v1.x]/", "http | - | [v1.x] | - | / | - | -"},
      // A host that begins like an IPv4 address is a name when more follows.
      {"http://127.0.0.1.example.com/", "http | - | 127.0.0.1.example.com | - | / | - | -"},
      {"http://1.2.3.4.5:80", "http | - | 1.2.3.4.5 | 80 |  | - | -"},
      {"http://h:80:90/", ""},
      {"http://h:80x/", ""},
      {"http://127.0.0.1:80.evil/", ""},
      {"http://[::1]x/", ""},
      {"http://[zz]/", ""},
      {"http://[::1/", ""},
      {"http://a@b@h/", ""},
      {"http://h/a b", ""},
      {"http://h/%zz", ""},
      {"http://h/a#b#c", ""},
      {"//h/no-scheme", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<UrlParts> url = parse_url(c.text);
    EXPECT_EQ(url ? shown(*url) : "", c.parts);
  }
}

TEST(ParseUrl, LenientReadingKeepsWhatPeersSendAsWritten) {
  struct Case {
    std::string text;
    std::string parts;
  };
  const std::vector<Case> cases = {
      {"http://a@b@h/x", "http | a@b | h | - | /x | - | -"},
      {"http://u[1]:p w@h/", "http | u[1]:p w | h | - | / | - | -"},
      {"http://h/p?q={x}|y^`\"<>\\", "http | - | h | - | /p | q={x}|y^`\"<>\\ | -"},
      {"http://h/caf\xC3\xA9/%zz%4?%", "http | - | h | - | /caf\xC3\xA9/%zz%4 | % | -"},
      {"http://h/a[1]?b[]=2#c[]", "http | - | h | - | /a[1] | b[]=2 | c[]"},
      {"http://h/x#a#b?c", "http | - | h | - | /x | - | a#b?c"},
      {"http://h{x}/", "http | - | h{x} | - | / | - | -"},
      {"http://127.0.0.1{/", "http | - | 127.0.0.1{ | - | / | - | -"},
      {"file:///tmp/a b\t\x01.rs", "file | - |  | - | /tmp/a b\t\x01.rs | - | -"},
      // Still refused: a port or an IP literal that is not one, an authority ending in "?".
      {"http://u:p?x@h/", ""},
      {"http://h:8o/", ""},
      {"http://h:80:90/", ""},
      {"http://[zz]/", ""},
      {"http://[::1]x/", ""},
      {"h{tp://h/", "h{tp | - | h | - | / | - | -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<UrlParts> url = parse_url(c.text, UrlReading::lenient);
    EXPECT_EQ(url ? shown(*url) : "", c.parts);
  }
}

TEST(ParseUrl, KnowsTheLoopbackHosts) {
  struct Case {
    std::string text;
    UrlHostKind kind;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1/", UrlHostKind::ipv4, true},   {"http://127.255.0.9:1/", UrlHostKind::ipv4, true},
      {"http://128.0.0.1/", UrlHostKind::ipv4, false},  {"http://[::1]/", UrlHostKind::ipv6, true},
      {"http://[::2]/", UrlHostKind::ipv6, false},      {"http://[::ffff:127.0.0.1]/", UrlHostKind::ipv6, false},
      {"http://localhost/", UrlHostKind::name, true},   {"http://loc%61lhost/", UrlHostKind::name, true},
      {"http://LOCALHOST/", UrlHostKind::name, false},  {"http://127.0.0.1.example.com/", UrlHostKind::name, false},
      {"http://0x7f.0.0.1/", UrlHostKind::name, false}, {"http://[v1.x]/", UrlHostKind::ipvfuture, false},
      {"mailto:localhost", UrlHostKind::none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<UrlParts> url = parse_url(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host_kind, c.kind);
    EXPECT_EQ(url->host_is_loopback, c.loopback);
  }
}

TEST(PercentEncode, KeepsLettersDigitsAndTheGivenBytes) {
  EXPECT_EQ(percent_encode("a b/c.d", "-._~"), "a%20b%2Fc.d");
  EXPECT_EQ(percent_encode("a b+c", "*-._", true), "a+b%2Bc");
  EXPECT_EQ(percent_encode(std::string("\0\x7F\xFF\xC3\xA9", 5), ""), "%00%7F%FF%C3%A9");
  EXPECT_EQ(percent_encode("%25", "%"), "%2525");  // "%" always, or it would not decode back
  EXPECT_EQ(percent_encode("a b", " ", true), "a+b");
  EXPECT_EQ(percent_encode("a b", " "), "a b");
  EXPECT_EQ(percent_encode("", "-"), "");
}

}  // namespace
}  // namespace vantrel::text
