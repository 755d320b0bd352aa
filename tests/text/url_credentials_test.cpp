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
      {"https://host/a?x=u:p@y", "https://host/a?x=u:p@y"},
      {"ssh://git@github.com/acme/widgets.git", "ssh://git@github.com/acme/widgets.git"},
      {"ssh://git:secret@github.com/acme/widgets.git", "ssh://git@github.com/acme/widgets.git"},
      {"ssh://:secret@host/a", "ssh://host/a"},
      {"git@github.com:acme/widgets.git", "git@github.com:acme/widgets.git"},
      {"/srv/git/widgets.git", "/srv/git/widgets.git"},
      {"", ""},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(strip_url_credentials(url), expected) << url;
  }
}

}  // namespace
}  // namespace vantrel::text
