#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "redact/redact_secrets.hpp"

namespace vantrel::redact {
namespace {

using OrderedJson = nlohmann::ordered_json;

struct JsonCase {
  std::string name;
  std::string input;
  std::string expected;
};

TEST(RedactJsonText, RedactsValuesAndStaysJson) {
  const std::vector<JsonCase> cases = {
      // The text rules alone take the closing quotes with them here and leave no JSON.
      {"export rule", R"({"command":"export GH_TOKEN=abc","n":1})", R"({"command":"[REDACTED_ENV]","n":1})"},
      {"quoted password", R"({"command":"mysql --password='pw' x","b":[true,null]})",
       R"({"command":"mysql --password=[REDACTED] x","b":[true,null]})"},
      {"member order kept", R"({"z":"password=1","a":"x"})", R"({"z":"password=[REDACTED]","a":"x"})"},
      {"keys stay", R"({"password=1":"v"})", R"({"password=1":"v"})"},
      {"nothing to redact: byte for byte", "{ \"a\" : 1.50, \"b\":\"x\" }", "{ \"a\" : 1.50, \"b\":\"x\" }"},
      {"not JSON: the text rules", "export A_KEY=1 \"x", "[REDACTED_ENV] \"x"},
      {"a bare string", R"("password=abc")", R"("password=[REDACTED]")"},
  };
  for (const JsonCase& c : cases) EXPECT_EQ(redact_json_text(c.input), c.expected) << c.name;
}

// A raw transcript line inside an upload row: the line is redacted as JSON too, and stays JSON.
TEST(RedactJsonText, JsonInsideAStringValueStaysJson) {
  const OrderedJson line = {
      {"type", "assistant"},
      {"message",
       {{"content",
         {{{"type", "tool_use"},
           {"input", {{"command", "export AWS_SECRET_ACCESS_KEY=\"abc\" && echo 'password=x'"}}}}}}}}};
  const OrderedJson row = {{"raw_jsonl", line.dump()}, {"content", "ok"}};
  const OrderedJson redacted = OrderedJson::parse(redact_json_text(row.dump()));
  const std::string raw = redacted["raw_jsonl"].get<std::string>();
  const OrderedJson inner = OrderedJson::parse(raw);  // throws when the line is no JSON any more
  EXPECT_EQ(inner["message"]["content"][0]["input"]["command"], "[REDACTED_ENV]");
  EXPECT_EQ(raw.find("abc"), std::string::npos);
  EXPECT_EQ(redacted["content"], "ok");
}

// Whatever the agent writes, the result parses and holds none of the planted values.
TEST(RedactJsonText, PlantedSecretsNeverSurviveAndTheResultParses) {
  const std::vector<std::string> values = {
      "export DB_PASSWORD=\"p1anted-a\"; echo done",
      "curl -u x --password='p1anted-b' \"https://h\"",
      "-----BEGIN RSA PRIVATE KEY-----\nMIIEp1anted-c\n-----END RSA PRIVATE KEY-----",
      "aws_secret_access_key = p1anted-d/K7MDENG/bPxRfiCYEXAMPLEKEY",
      "token: 'ghp_p1antedeeeeeeeeeeeeeeeeeeeeeeeeeeeeee'",
  };
  for (const std::string& value : values) {
    const OrderedJson document = {
        {"a", value}, {"list", {value, {{"deep", value}}}}, {"raw", OrderedJson{{"v", value}}.dump()}};
    const std::string redacted = redact_json_text(document.dump());
    EXPECT_FALSE(OrderedJson::parse(redacted, nullptr, false).is_discarded()) << value;
    EXPECT_EQ(redacted.find("p1anted"), std::string::npos) << redacted;
    EXPECT_FALSE(
        OrderedJson::parse(OrderedJson::parse(redacted)["raw"].get<std::string>(), nullptr, false).is_discarded());
  }
}

}  // namespace
}  // namespace vantrel::redact
