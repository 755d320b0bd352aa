// Writing: compact and pretty layouts in declared order, number and string forms.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_records.hpp"

namespace vantrel::testing {}

namespace vantrel::json::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

TEST(Writer, CompactRecordInDeclaredOrderWithNulls) {
  Sample sample;
  sample.id = "s";
  sample.tokens = {{"out", 2}, {"in", 1}};
  sample.colour = Colour::Blue;
  sample.created_at = parse_rfc3339("2025-03-01T09:30:00Z").value;
  sample.metadata = {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}};
  sample.points = {Point{1, -1}};
  EXPECT_EQ(write_compact(sample),
            R"({"id":"s","title":null,"turns":0,"status":"","cost":null,"tags":[],"tokens":{"in":1,"out":2},)"
            R"("colour":"blue","created_at":"2025-03-01T09:30:00Z","metadata":{"a":{"b":null,"y":true},"z":1},)"
            R"("point":null,"points":[{"x":1,"y":-1}],"ratio":0.0,"flag":false})");
}

TEST(Writer, PrettyUsesTwoSpacesAndKeepsEmptyContainersShort) {
  nlohmann::json value = {
      {"list", {1, {{"k", "v"}}}}, {"empty", nlohmann::json::array()}, {"none", nlohmann::json::object()}};
  EXPECT_EQ(write_pretty(value),
            "{\n"
            "  \"empty\": [],\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ],\n"
            "  \"none\": {}\n"
            "}");
}

TEST(Writer, RequestBodiesLeaveOutAbsentAndEmptyValues) {
  Body body{"view", std::nullopt, std::nullopt, {}};
  EXPECT_EQ(write_compact(body), R"({"access_level":"view"})");
  body.visibility = "team";
  body.cost = std::numeric_limits<double>::quiet_NaN();
  body.labels = {"x"};
  EXPECT_EQ(write_compact(body), R"({"access_level":"view","visibility":"team","cost":null,"labels":["x"]})");
}

TEST(Writer, FloatsInShortestForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {3, "3.0"},
      {1.5, "1.5"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {0.00001, "0.00001"},
      {2.5e-7, "2.5e-7"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_compact(c.value), c.text) << c.text;
}

TEST(Writer, EscapesStringsAsJsonRequires) {
  EXPECT_EQ(write_compact(std::string("\"\\\b\f\n\r\t\x01\x1f/\xc3\xa9")),
            "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\xc3\xa9\"");
}

// Text that never passed the reader (a path, a process's output) can hold invalid UTF-8: each
// maximal invalid part is written as U+FFFD, in values and keys, so the output stays valid JSON.
TEST(Writer, InvalidUtf8IsWrittenAsReplacementCharacters) {
  struct Case {
    std::string text;
    std::string written;
  };
  for (const Case& c : {
           Case{"caf\xe8", "\"caf\xef\xbf\xbd\""},
           Case{"\xe8\x80\"q", "\"\xef\xbf\xbd\\\"q\""},                      // a cut-short sequence, then a quote
           Case{"\xc0\xaf\n", "\"\xef\xbf\xbd\xef\xbf\xbd\\n\""},             // an overlong form
           Case{"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // an encoded surrogate
           Case{"\xc3\xa9", "\"\xc3\xa9\""},                                  // valid text is left alone
       }) {
    EXPECT_EQ(write_compact(c.text), c.written) << c.text;
  }
  nlohmann::json value = {{"k\xff", {"\xfe"}}};
  std::string text = write_compact(value);
  EXPECT_EQ(text, "{\"k\xef\xbf\xbd\":[\"\xef\xbf\xbd\"]}");
  // What is written reads again, from text and from bytes, and through a parsed value.
  EXPECT_TRUE(read_bytes<nlohmann::json>(text));
  EXPECT_TRUE(read_text<nlohmann::json>(text));
  using Listing = std::map<std::string, std::vector<std::string>>;
  EXPECT_TRUE(read_value<Listing>(value));
}

TEST(Writer, WhatIsWrittenReadsBackTheSame) {
  Sample sample;
  sample.id = "round";
  sample.cost = 0.1;
  sample.tags = {"a\"b"};
  sample.point = Point{4294967295u, std::numeric_limits<std::int64_t>::min()};
  sample.ratio = 1e-300;
  std::string text = write_pretty(sample);
  auto again = read_text<Sample>(text);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(write_pretty(*again), text);
}

TEST(Writer, RecordsBecomeGenericValues) {
  Body body{"view", "team", 1.5, {}};
  EXPECT_EQ(to_value(body), nlohmann::json::parse(R"({"access_level":"view","cost":1.5,"visibility":"team"})"));
}

}  // namespace
}  // namespace vantrel::json::testing
