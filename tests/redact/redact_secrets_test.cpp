#include "redact/redact_secrets.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <thread>
#include <vector>

#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::redact {
namespace {

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

struct Case {
  std::string name;
  std::string input;
  std::string expected;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(redact_secrets(c.input), c.expected) << c.name;
}

TEST(RedactSecrets, EveryRuleCompiles) {
  const auto& rules = secret_redaction_rules();
  ASSERT_EQ(rules.size(), 18u);
  for (const RedactionRule& rule : rules) {
    RE2 pattern(rule.pattern, RE2::Quiet);
    EXPECT_TRUE(pattern.ok()) << rule.pattern << ": " << pattern.error();
  }
}

TEST(RedactSecrets, VendorTokensHitAndNearMiss) {
  const std::string alnum20 = "Ab3" + repeat('x', 17);
  expect_cases({
      {"1 key", "key sk-" + alnum20 + " end", "key [REDACTED_KEY] end"},
      {"1 any case", "SK-" + alnum20, "[REDACTED_KEY]"},
      {"1 nineteen", "sk-" + repeat('a', 19), "sk-" + repeat('a', 19)},
      {"1 non-ASCII letter ends the run", "sk-" + repeat('a', 19) + "\u00E9", "sk-" + repeat('a', 19) + "\u00E9"},
      {"2 aws, exactly sixteen", "AKIA" + repeat('B', 16) + "XYZ", "[REDACTED_AWS_KEY]XYZ"},
      {"2 fifteen", "AKIA" + repeat('B', 15), "AKIA" + repeat('B', 15)},
      {"3 anthropic", "x=sk-ant-api03-Ab-9 y", "x=[REDACTED_ANTHROPIC] y"},
      {"3 prefix alone", "sk-ant- y", "sk-ant- y"},
      {"4 classic, exactly 36", "ghp_" + repeat('z', 37), "[REDACTED_GITHUB]z"},
      {"4 thirty-five", "ghp_" + repeat('z', 35), "ghp_" + repeat('z', 35)},
      {"5 fine-grained", "github_pat_11AB_cd ok", "[REDACTED_GITHUB] ok"},
      {"5 prefix alone", "github_pat_ ok", "github_pat_ ok"},
      {"6 user-to-server", "ghu_abc1", "[REDACTED_GITHUB]"},
      {"7 server-to-server", "GHS_abc1", "[REDACTED_GITHUB]"},
      {"8 oauth", "gho_abc1.", "[REDACTED_GITHUB]."},
      {"6-8 other prefix", "ghx_abc1", "ghx_abc1"},
      {"9 gitlab", "glpat-ab_C-d e", "[REDACTED_GITLAB] e"},
      {"9 underscore after prefix", "glpat_abc", "glpat_abc"},
      {"10 slack", "xoxb-123-abc x", "[REDACTED_SLACK] x"},
      {"10 other type letter", "xoxc-123-abc", "xoxc-123-abc"},
  });
}

TEST(RedactSecrets, AssignmentsBearerUrlsKeysAndExports) {
  const std::string token40 = "eyJ0eXAi." + repeat('a', 25) + "_-" + repeat('b', 4);
  ASSERT_EQ(token40.size(), 40u);
  expect_cases({
      {"11 quoted value ends at white space", "PASSWORD: 'a b'", "password=[REDACTED] b'"},
      {"11 spaced equals", "db_password = hunter2;x", "db_password=[REDACTED]"},
      {"11 nothing after the colon", "password:", "password:"},
      {"11 JSON-quoted key escapes the rule", R"("password":"x")", R"("password":"x")"},
      {"12 api-key spaced and quoted", "api-key = 'x1'", "api_key=[REDACTED]"},
      {"12 no separator", "APIKEY:v", "api_key=[REDACTED]"},
      {"12 blank between words", "api key=v", "api key=v"},
      {"13 secret key", "SECRET_KEY=abc", "secret_key=[REDACTED]"},
      {"13 secret alone", "secret=abc", "secret=abc"},
      {"14 twenty", "access_token: \"" + repeat('t', 20), "access_token=[REDACTED]"},
      {"14 nineteen", "token=" + repeat('t', 19), "token=" + repeat('t', 19)},
      {"15 forty", "Authorization: Bearer " + token40, "Authorization: Bearer [REDACTED]"},
      {"15 lower case word", "bearer\t" + repeat('k', 20), "Bearer [REDACTED]"},
      {"15 nineteen", "Authorization: Bearer " + repeat('k', 19), "Authorization: Bearer " + repeat('k', 19)},
      {"16 postgres", "postgres://app:s3cret@db:5432/x", "postgres://app:[REDACTED]@db:5432/x"},
      {"16 mongodb+srv", "MONGODB+SRV://u:p:q@h/d", "MONGODB+SRV://u:[REDACTED]@h/d"},
      {"16 redis in a sentence", "use redis://default:pw@cache:6379 now",
       "use redis://default:[REDACTED]@cache:6379 now"},
      {"16 no password", "postgres://db:5432/x", "postgres://db:5432/x"},
      {"16 other scheme", "https://u:p@h", "https://u:p@h"},
      {"16 at sign on the next line", "mysql://app:x\n@y", "mysql://app:x\n@y"},
      {"17 the whole block", "a\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nQUJD\n-----END RSA PRIVATE KEY-----\nb",
       "a\n[REDACTED_PRIVATE_KEY]\nb"},
      {"17 lower case", "-----begin rsa private key-----", "-----begin rsa private key-----"},
      {"17 PKCS#8, no key type", "-----BEGIN PRIVATE KEY-----\nMIIEvQ\n-----END PRIVATE KEY-----",
       "[REDACTED_PRIVATE_KEY]"},
      {"17 two words", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMII\n-----END ENCRYPTED PRIVATE KEY-----",
       "[REDACTED_PRIVATE_KEY]"},
      {"17 escaped line ends, as in JSON text",
       "\"-----BEGIN OPENSSH PRIVATE KEY-----\\nb3Bl\\n-----END OPENSSH PRIVATE KEY-----\\n\"",
       "\"[REDACTED_PRIVATE_KEY]\\n\""},
      {"17 two blocks, text between stays",
       "-----BEGIN EC PRIVATE KEY-----\nA\n-----END EC PRIVATE KEY-----\nmid\n"
       "-----BEGIN EC PRIVATE KEY-----\nB\n-----END EC PRIVATE KEY-----",
       "[REDACTED_PRIVATE_KEY]\nmid\n[REDACTED_PRIVATE_KEY]"},
      {"17 no END line: to the end of the text", "k: -----BEGIN RSA PRIVATE KEY-----\nMIIEow\nQUJD",
       "k: [REDACTED_PRIVATE_KEY]"},
      {"17 public key stays", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----",
       "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----"},
      {"13 aws config file", "[default]\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\nregion=x",
       "[default]\naws_secret_key=[REDACTED]\nregion=x"},
      {"13 aws environment", "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY aws s3 ls",
       "AWS_secret_key=[REDACTED] aws s3 ls"},
      {"13 aws quoted key", "\"aws_secret_access_key\": \"wJalrXUtnFEMI\"", "\"aws_secret_key=[REDACTED]"},
      {"13 access key alone", "access_key=abc", "access_key=abc"},
      {"18 export", "export MY_API_TOKEN=abc", "[REDACTED_ENV]"},
      {"18 keeps other lines", "a\nexport DB_Password = x y\nb", "a\n[REDACTED_ENV] y\nb"},
      {"18 harmless export", "export PATH=/usr/bin", "export PATH=/usr/bin"},
      {"18 word on the next line", "export FOO\nKEY=abc", "export FOO\nKEY=abc"},
      {"plain text", "ls -la src/ && git status", "ls -la src/ && git status"},
      {"empty", "", ""},
  });
}

TEST(RedactSecrets, LaterRulesSeeEarlierMarkers) {
  expect_cases({
      {"token inside an export", "export GITHUB_TOKEN=ghp_" + repeat('a', 36), "[REDACTED_ENV]"},
      {"URL password inside an export", "export DB_URL_KEY=postgres://u:p@h", "[REDACTED_ENV]"},
  });
}

TEST(RedactSecrets, LettersAreAsciiOnly) {
  expect_cases({
      {"kelvin sign is not k", "api_\u212Aey=v", "api_\u212Aey=v"},
      {"long s is not s", "pa\u017Fsword=v", "pa\u017Fsword=v"},
      {"dotless i is not i", "ap\u0131_key=v", "ap\u0131_key=v"},
  });
}

// The rules' white space is exactly the Unicode White_Space property.
TEST(RedactSecrets, WhiteSpaceIsUnicodeWhiteSpace) {
  const std::string value = repeat('k', 20);
  for (char32_t code_point = 1; code_point < 0x3100; ++code_point) {
    if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;
    std::string separator;
    text::append_utf8(separator, code_point);
    const std::string input = "bearer" + separator + value;
    const std::string expected = text::is_white_space(code_point) ? "Bearer [REDACTED]" : input;
    ASSERT_EQ(redact_secrets(input), expected) << std::hex << static_cast<std::uint32_t>(code_point);
  }
}

TEST(RedactSecrets, BytesThatAreNotUtf8CannotHideASecret) {
  expect_cases({
      {"value made of stray bytes", "password=\xFF\xFE rest", "password=[REDACTED] rest"},
      {"stray byte inside a value",
       "password=ab\xFF"
       "cd e",
       "password=[REDACTED] e"},
      {"stray byte counts as one character", "token=" + repeat('t', 19) + "\xC3", "token=[REDACTED]"},
      {"stray bytes around are kept",
       "\xFF"
       "sk-" +
           repeat('a', 20) + "\xFE\x80",
       "\xFF[REDACTED_KEY]\xFE\x80"},
      {"no secret, bytes unchanged", "a\xC0\xAF b\xED\xA0\x80", "a\xC0\xAF b\xED\xA0\x80"},
      {"stand-in range present: decoded lossily", "\xFF password=x \U0010FFFF",
       "\uFFFD password=[REDACTED] \U0010FFFF"},
  });
}

TEST(RedactSecrets, LargeTextKeepsEverythingButTheSecrets) {
  std::string line = "{\"type\":\"user\",\"content\":\"" + repeat('x', 200) + "\"}\n";
  std::string text;
  while (text.size() < (4u << 20)) text += line;
  const std::string secret = "Authorization: Bearer " + repeat('s', 30);
  const std::string input = secret + text + secret;
  const std::string redacted = "Authorization: Bearer [REDACTED]";
  EXPECT_EQ(redact_secrets(input), redacted + text + redacted);
}

TEST(RedactSecrets, ConcurrentFirstUseGivesEveryThreadTheSameTable) {
  const std::string input = "export A_TOKEN=1 and postgres://u:p@h and sk-" + repeat('q', 24);
  const std::string expected = "[REDACTED_ENV] and postgres://u:[REDACTED]@h and [REDACTED_KEY]";
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = redact_secrets(input); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace vantrel::redact
