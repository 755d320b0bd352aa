// Credentials left out of the bodies that debug lines quote.

#include "services/client/body_excerpt.hpp"

#include <gtest/gtest.h>

namespace vantrel::services {
namespace {

TEST(RedactCredentialMembers, ValuesOfTokenAndSecretMembers) {
  const struct {
    std::string_view body;
    std::string_view logged;
  } cases[] = {
      {R"({"id":"s1","share_token":"abc","url":"/s/x"})", R"({"id":"s1","share_token":"[REDACTED]","url":"/s/x"})"},
      {R"({"accessToken" : 42, "refresh_TOKEN":null})",
       R"({"accessToken" : "[REDACTED]", "refresh_TOKEN":"[REDACTED]"})"},
      {R"({"client_secret":{"a":["}",1]},"n":1})", R"({"client_secret":"[REDACTED]","n":1})"},
      {R"({"token":"a\"b","total_tokens":5,"token_type":"Bearer"})",
       R"({"token":"[REDACTED]","total_tokens":5,"token_type":"Bearer"})"},
      // Strings that are values, not names, stay.
      {R"(["share_token", "x"])", R"(["share_token", "x"])"},
      // A body cut inside a value, or before it.
      {R"({"data":{"share_token":"abcdef)", R"({"data":{"share_token":"[REDACTED]")"},
      {R"({"share_token": )", R"({"share_token": )"},
      {"not json at all", "not json at all"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_credential_members(c.body), c.logged) << c.body;
}

}  // namespace
}  // namespace vantrel::services
