// The JSON answers of the non-interactive agent runs: the convention verdict and the summary.

#include "types/api/agent_answers.hpp"

#include <gtest/gtest.h>

#include "types/record_test_helpers.hpp"

namespace vantrel::types::api {
namespace {

using testing::error_of;

// Whitespace around the object is accepted, and `violated` is enough by itself: without the other
// keys the confidence is 0.0 and the convention id stays empty.
TEST(ConventionAnalysis, ReadsTheWholeTrimmedAnswer) {
  auto verdict = read_convention_analysis("\n  {\"violated\":false}\n");
  ASSERT_TRUE(verdict) << error_of(verdict);
  EXPECT_FALSE(verdict->violated);
  EXPECT_EQ(verdict->confidence, 0.0);
  EXPECT_FALSE(verdict->convention_id);

  auto full =
      read_convention_analysis(R"({"violated":true,"convention_id":"c1","proposed_value":"moment","confidence":0.92,)"
                               R"("reasoning":"r","suggested_alternative":"date-fns"})");
  ASSERT_TRUE(full) << error_of(full);
  EXPECT_EQ(full->convention_id, "c1");
  EXPECT_DOUBLE_EQ(full->confidence, 0.92);
  EXPECT_EQ(full->suggested_alternative, "date-fns");
}

// The answer must be JSON from its first character, as no object is searched for in the text
// around it, unlike read_summary_answer. The column tells where reading stopped:
// `{"confidence":0.5}` has 18 characters, and the missing field is noticed at its closing brace,
// column 18.
TEST(ConventionAnalysis, RefusalTable) {
  struct Case {
    std::string_view answer;
    std::string_view error;
  };
  for (const Case& c : {
           Case{"```json\n{\"violated\":false}\n```", "expected value at line 1 column 1"},
           Case{R"({"violated":false,"confidence":null})", "invalid type: null, expected f64 at line 1 column 35"},
           Case{R"({"confidence":0.5})", "missing field `violated` at line 1 column 18"},
           Case{R"({"violated":null})", "invalid type: null, expected a boolean at line 1 column 16"},
           Case{"Sure! {\"violated\":false}", "expected value at line 1 column 1"},
       }) {
    EXPECT_EQ(error_of(read_convention_analysis(c.answer)), c.error) << c.answer;
  }
  // An array fills the fields by position, so "c" becomes the convention id, and the confidence
  // past its end takes its default.
  auto array_form = read_convention_analysis("[true,\"c\"]");
  ASSERT_TRUE(array_form) << error_of(array_form);
  EXPECT_EQ(array_form->convention_id, "c");
  EXPECT_EQ(array_form->confidence, 0.0);
}

// The slice runs from the first `{` to the `}` that brings the depth back to zero. Braces inside
// strings don't count and an escaped quote doesn't end a string: in the second row the depth goes
// 1, 2, 1, 0 while two quoted braces are passed over.
TEST(SummaryAnswer, BraceSliceTable) {
  struct Case {
    std::string_view answer;
    std::optional<std::string_view> slice;
  };
  for (const Case& c : {
           Case{R"(Here you go: {"summary":"s"} hope it helps {"x":1})", R"({"summary":"s"})"},
           Case{R"({"a":{"b":"}"},"c":"\"}"} tail)", R"({"a":{"b":"}"},"c":"\"}"})"},
           Case{R"(x {"a":"\\"} y)", R"({"a":"\\"})"},
           Case{"no object here", std::nullopt},
           Case{R"({"summary":"never closed")", std::nullopt},
           Case{R"(} {"a":1})", R"({"a":1})"},
       }) {
    EXPECT_EQ(first_brace_slice(c.answer), c.slice) << c.answer;
  }
}

TEST(SummaryAnswer, ReadsTheObjectInsideProse) {
  auto summary = read_summary_answer(
      "Here is the summary:\n```json\n{\"summary\":\"Fixing the {parser}\",\"todos\":[\"a\",\"b\"],"
      "\"sentiment\":\"debugging\",\"delta\":null}\n```\nDone.");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->summary, "Fixing the {parser}");
  EXPECT_EQ(summary->todos, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(summary->sentiment, "debugging");
  EXPECT_FALSE(summary->delta);

  auto empty = read_summary_answer("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->todos.empty());
  EXPECT_FALSE(empty->summary);

  EXPECT_FALSE(read_summary_answer(R"({"todos":null})"));
  EXPECT_FALSE(read_summary_answer(R"({"todos":[1]})"));
  EXPECT_FALSE(read_summary_answer("no summary"));
}

}  // namespace
}  // namespace vantrel::types::api
