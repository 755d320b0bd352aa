#include "services/client/api_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantrel::services {
namespace {

TEST(ApiUrl, PathSegmentsArePercentEncodedOnePerSegment) {
  struct Case {
    std::string segment;
    std::string encoded;
  };
  const Case cases[] = {
      {"acme", "acme"},
      {"a/b?c", "a%2Fb%3Fc"},
      {"my project", "my%20project"},
      {"x#y%z&q=1", "x%23y%25z%26q%3D1"},
      {"v1.2_-~", "v1.2_-~"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a..b", "a..b"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {std::string("a\0b\x7F\xFF", 5), "a%00b%7F%FF"},
      {"...", "%2E%2E%2E"},
      {"+*!'()[]@:", "%2B%2A%21%27%28%29%5B%5D%40%3A"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    EXPECT_EQ(encode_path_segment(c.segment), c.encoded);
  }
}

TEST(ApiUrl, FormEncodingFollowsTheUrlStandard) {
  EXPECT_EQ(form_encode("a b"), "a+b");
  EXPECT_EQ(form_encode("*-._~!"), "*-._%7E%21");
  EXPECT_EQ(form_encode("2024-01-02T03:04:05+00:00"), "2024-01-02T03%3A04%3A05%2B00%3A00");
  EXPECT_EQ(form_encode("\xE2\x9C\x93"), "%E2%9C%93");
  EXPECT_EQ(form_encode(std::string("..\0\n+%", 6)), "..%00%0A%2B%25");
  EXPECT_EQ(form_encode("  "), "++");
  EXPECT_EQ(form_encode(""), "");
}

TEST(ApiUrl, ApiPathJoinsEncodedSegmentsAndKeepsOnlyGivenQueryPairs) {
  const std::optional<std::string> none;
  EXPECT_EQ(api_path({"organizations", "acme", "projects"}), "/organizations/acme/projects");
  EXPECT_EQ(api_path({"acme", "sessions"}, {{"per_page", "25"}, {"project_id", none}, {"status", "in progress"}}),
            "/acme/sessions?per_page=25&status=in+progress");
  EXPECT_EQ(api_path({"acme"}, {{"project_id", none}}), "/acme");
  EXPECT_EQ(api_path({"a/b?c", "end"}), "/a%2Fb%3Fc/end");
}

TEST(ApiUrl, AnalyticsQueryOrderAndEncoding) {
  const std::optional<std::string> none;
  EXPECT_EQ(analytics_query(none, none, none), "");
  EXPECT_EQ(analytics_query(none, "2024-01-01", none), "start_date=2024-01-01");
  EXPECT_EQ(analytics_query("p 1", "2024-01-01", "2024-02-01", {{"group by", "agent&model"}, {"skip", none}}),
            "project_id=p+1&start_date=2024-01-01&end_date=2024-02-01&group+by=agent%26model");
}

}  // namespace
}  // namespace vantrel::services
