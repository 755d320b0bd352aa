// Writing: compact and pretty layouts in declared order, number and string forms.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <vector>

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

// Byte order reaches every record of the value (a nested one, one in a list, one in an optional),
// an alias changes nothing, and leaving out absent values still holds; the aliased cost, omitted
// fields and a list in a span are the edges.
TEST(Writer, RecordKeysInByteOrder) {
  Sample sample;
  sample.id = "s";
  sample.cost = StringOrFloat(1e16);
  sample.tokens = {{"out", 2}, {"in", 1}};
  sample.metadata = {{"z", 1}, {"a", true}};
  sample.point = Point{2, std::nullopt};
  sample.points = {Point{1, -1}};
  EXPECT_EQ(write(sample, Layout::compact, FloatForm::shortest, RecordKeys::byte_order),
            R"({"colour":null,"cost":1e16,"created_at":null,"flag":false,"id":"s","metadata":{"a":true,"z":1},)"
            R"("point":{"x":2,"y":null},"points":[{"x":1,"y":-1}],"ratio":0.0,"status":"","tags":[],)"
            R"("title":null,"tokens":{"in":1,"out":2},"turns":0})");
  EXPECT_EQ(
      write(Body{"view", "team", std::nullopt, {"x"}}, Layout::compact, FloatForm::shortest, RecordKeys::byte_order),
      R"({"access_level":"view","labels":["x"],"visibility":"team"})");
  const std::vector<Labelled> rows = {{"1", std::nullopt, "k"}, {"2", "l", "m"}};
  EXPECT_EQ(write(std::span<const Labelled>(rows), Layout::compact, FloatForm::shortest, RecordKeys::byte_order),
            R"([{"id":"1","kind":"k","label":null},{"id":"2","kind":"m","label":"l"}])");
  EXPECT_EQ(write(std::span<const Labelled>(rows), Layout::compact),
            R"([{"id":"1","label":null,"kind":"k"},{"id":"2","label":"l","kind":"m"}])");
  EXPECT_EQ(write(std::span<const Labelled>(), Layout::pretty), "[]");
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

// Each row in both forms, side by side: the boundaries where they part (10^15, 10^16, 0.0001,
// 0.00001), the exponent's sign and width, and what the shortest form shares with the other.
TEST(Writer, FloatsInSignedExponentForm) {
  struct Case {
    double value;
    const char* shortest;
    const char* signed_exponent;
  };
  const Case cases[] = {
      {3, "3.0", "3.0"},
      {-0.0, "-0.0", "-0.0"},
      {-1234.5, "-1234.5", "-1234.5"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {123456789012345.6, "123456789012345.6", "123456789012345.6"},
      {999999999999999.0, "999999999999999.0", "999999999999999.0"},
      {1e15, "1000000000000000.0", "1e+15"},
      {1e16, "1e16", "1e+16"},
      {-2.5e21, "-2.5e21", "-2.5e+21"},
      {1e300, "1e300", "1e+300"},
      {1.7976931348623157e308, "1.7976931348623157e308", "1.7976931348623157e+308"},
      {0.0001, "0.0001", "0.0001"},
      {0.00012, "0.00012", "0.00012"},
      {0.00001, "0.00001", "1e-05"},
      {2.5e-7, "2.5e-7", "2.5e-07"},
      {2.5e-308, "2.5e-308", "2.5e-308"},
      {5e-324, "5e-324", "5e-324"},
      {std::numeric_limits<double>::infinity(), "null", "null"},
      {-std::numeric_limits<double>::infinity(), "null", "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null", "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write(c.value, Layout::compact), c.shortest) << c.shortest;
    EXPECT_EQ(write(c.value, Layout::compact, FloatForm::signed_exponent), c.signed_exponent) << c.shortest;
  }
  // The form reaches floats inside generic values and keeps everything else as it is.
  const auto value = nlohmann::json::parse(R"({"b":[1e16,-7,18446744073709551615],"a":{"x":0.00001,"s":"1e16"}})");
  EXPECT_EQ(write(value, Layout::pretty, FloatForm::signed_exponent),
            "{\n  \"a\": {\n    \"s\": \"1e16\",\n    \"x\": 1e-05\n  },\n  \"b\": [\n    1e+16,\n    -7,\n"
            "    18446744073709551615\n  ]\n}");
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
