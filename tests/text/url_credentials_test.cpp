#include "text/url_credentials.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vantrel::text {
namespace {

TEST(StripUrlCredentials, RemovesSecretsAndKeepsEverythingElse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user:tok@github.com/acme/widgets.git", "https://github.com/acme/widgets.git"},
      {"https://ghp_secret@github.com/acme/widgets", "https://github.com/acme/widgets"},
      {"HTTP://user:tok@host:8080/a/b", "HTTP://host:8080/a/b"},
      {"https://u:p@ss@host/a", "https://host/a"},   // the last "@" ends the userinfo
      {"https://host/a/b@c", "https://host/a/b@c"},  // an "@" in the path is no userinfo
      {"https://host/a?x=u:p@y", "https://host/a"},
      {"https://gitlab.example/acme/web.git?private_token=glpat-123", "https://gitlab.example/acme/web.git"},
      {"https://host/acme/web.git#token=abc", "https://host/acme/web.git"},
      {"https://host/acme/web.git?a=1#b", "https://host/acme/web.git"},
      {"https://host?private_token=x", "https://host"},
      {"https://user:p?ss#word@host/a", "https://host/a"},  // no part of an unescaped password stays
      {"ssh://git:pw@host/a?token=x", "ssh://git@host/a"},
      {"ssh://git@github.com/acme/widgets.git", "ssh://git@github.com/acme/widgets.git"},
      {"ssh://git:secret@github.com/acme/widgets.git", "ssh://git@github.com/acme/widgets.git"},
      {"ssh://:secret@host/a", "ssh://host/a"},
      // What no URL parser accepts still loses its secret: the redaction reads leniently.
      {"https://u:p@[::1]:8/x", "https://[::1]:8/x"},
      {"https://u:p%40x@h/", "https://h/"},
      {"https://u:p w{}@h:80x/a b", "https://h:80x/a b"},
      {"https://u:p@[zz/a", "https://[zz/a"},
      {"HtTpS://tok@h", "HtTpS://h"},
      {"git@github.com:acme/widgets.git", "git@github.com:acme/widgets.git"},
      {"/srv/git/widgets.git", "/srv/git/widgets.git"},
      {"", ""},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(strip_url_credentials(url), expected) << url;
  }
}

TEST(StripUrlCredentialsInText, StripsEveryUrlOfAMessageAndLeavesTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"error sending request for url (http://u:pw@127.0.0.1:1/api/v1/auth/me): refused",
       "error sending request for url (http://127.0.0.1:1/api/v1/auth/me): refused"},
      {"(http://u:pw@host)", "(http://host)"},
      {"a https://x:y@a.test and b https://p:q@b.test/x?u=v:w@z", "a https://a.test and b https://b.test/x?u=v:w@z"},
      {"remote ssh://git:secret@host/r.git", "remote ssh://git@host/r.git"},
      {"\"http://u:pw@h\"", "\"http://h\""},
      {"https://host/path@x", "https://host/path@x"},
      {"mail ada@example.com at http://host", "mail ada@example.com at http://host"},
      {"://u:pw@h", "://u:pw@h"},  // no scheme: not a URL
      {"http://u:pw@", "http://"},
      {"push to https://user:pa?ss@host/r.git failed", "push to https://host/r.git failed"},
      {"see https://user:p#w@host.", "see https://host."},
      {"https://host?q=1 and https://host#f", "https://host?q=1 and https://host#f"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(strip_url_credentials_in_text(text), expected) << text;
  }
}

}  // namespace
}  // namespace vantrel::text
