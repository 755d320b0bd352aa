// The response envelope and the service's error body.

#include "types/api/api_response.hpp"

#include <gtest/gtest.h>

#include "types/api/api_error.hpp"

namespace vantrel::types::api {
namespace {

using StringList = ApiResponse<std::vector<std::string>>;

// Success becomes "ok" and failure the full error text, so one string comparison checks either
// outcome, including the position.
template <class T>
std::string envelope_error_of(std::string_view text) {
  auto result = json::read_text<T>(text);
  return result ? "ok" : result.error().to_string();
}

struct EnvelopeCase {
  std::string input;
  std::string expected;
};

// The fixture holds no state. It exists so that the table below can feed its rows to the one
// TEST_P body.
class EnvelopeErrors : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeErrors, ReportMessageAndPosition) {
  EXPECT_EQ(envelope_error_of<StringList>(GetParam().input), GetParam().expected) << GetParam().input;
}

// A missing field is reported at the closing brace, column 10 of `{"meta":1}`, since only there is
// it known to be absent. A wrong value is reported at its own end, column 12 for the null.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvelopeErrors,
    ::testing::Values(EnvelopeCase{"{\"meta\":1}", "missing field `data` at line 1 column 10"},
                      EnvelopeCase{"{\"data\":null}", "invalid type: null, expected a sequence at line 1 column 12"}));

// An empty `meta` object is kept as an object, which is not the same as a `meta` that was left
// out.
TEST(ApiResponse, MembersComeInAnyOrder) {
  auto answer = json::read_text<StringList>(R"({"meta":{},"data":[]})");
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_TRUE(answer->data.empty());
  EXPECT_EQ(answer->meta, nlohmann::json::object());
  EXPECT_FALSE(answer->links);
}

// The outer array is the envelope and the inner one is its first field, `data`. A plain `["a"]`
// would put a string where the list belongs.
TEST(ApiResponse, ArrayFormNeedsOnlyData) {
  auto answer = json::read_text<StringList>("[[\"a\"]]");
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->data, std::vector<std::string>{"a"});
  EXPECT_FALSE(answer->meta);
  EXPECT_FALSE(answer->links);
}

// The unknown key `extra` is skipped on reading and so is lost on writing. The absent `meta` is
// left out instead of being written as null.
TEST(ApiResponse, KeepsLinksAndWritesOnlyWhatItHolds) {
  auto answer = json::read_bytes<StringList>(R"({"data":["a"],"_links":{"self":"/x"},"extra":[1]})");
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ((*answer->links)["self"], "/x");
  EXPECT_EQ(json::write_compact(*answer), R"({"data":["a"],"_links":{"self":"/x"}})");
}

// The envelope takes one of the 127 permitted levels, which leaves 126 for the arrays. With 127
// arrays, the last opening bracket would be level 128: it follows the 8 characters of `{"data":`,
// so the error is at column 8 + 127 = 135.
TEST(ApiResponse, NestingLimitCountsTheEnvelope) {
  auto envelope = [](int arrays) { return "{\"data\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}"; };
  EXPECT_EQ(envelope_error_of<ApiResponse<nlohmann::json>>(envelope(126)), "ok");  // 127 levels with the envelope
  EXPECT_EQ(envelope_error_of<ApiResponse<nlohmann::json>>(envelope(127)),
            "recursion limit exceeded at line 1 column 135");
}

TEST(ApiError, ReadsTheErrorDetails) {
  auto error = json::read_text<ApiError>(R"({"error":{"message":"Slow down","code":"rate_limited","retry_after":20}})");
  ASSERT_TRUE(error) << error.error().to_string();
  EXPECT_EQ(error->error.message, "Slow down");
  EXPECT_EQ(error->error.code, "rate_limited");
  EXPECT_EQ(error->error.retry_after, 20u);

  // The array form of the details needs just the message, as the code and the retry delay are
  // optional.
  auto short_form = json::read_text<ApiError>(R"({"error":["authorization_pending"]})");
  ASSERT_TRUE(short_form);
  EXPECT_EQ(short_form->error.message, "authorization_pending");
  EXPECT_FALSE(short_form->error.code);
}

// Bodies that aren't the service's JSON, such as a gateway's plain text, end as an ordinary read
// error at the first character, so callers must be ready for an ApiError that can't be read.
TEST(ApiError, RefusesBodiesWithoutDetails) {
  EXPECT_EQ(envelope_error_of<ApiError>(R"({"error":null})"),
            "invalid type: null, expected struct ApiErrorInner at line 1 column 13");
  EXPECT_EQ(envelope_error_of<ApiError>(R"({"error":[]})"),
            "invalid length 0, expected struct ApiErrorInner with 3 elements at line 1 column 11");
  EXPECT_EQ(envelope_error_of<ApiError>(R"({"message":"x"})"), "missing field `error` at line 1 column 15");
  EXPECT_EQ(envelope_error_of<ApiError>("Bad Gateway"), "expected value at line 1 column 1");
}

}  // namespace
}  // namespace vantrel::types::api
