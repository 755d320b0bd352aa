// Syntax faults: each reading ends with one message and the position of the fault.

#include <gtest/gtest.h>

#include "test_records.hpp"

namespace vantrel::testing {}

namespace vantrel::json::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// A row of the table: the text to read, and the whole error line expected for it. Each row reaches
// the test through GetParam(), is read by text_error, and has the resulting line compared as one
// string, so a changed word, line or column fails alike. A row that unexpectedly reads well shows
// up as "ok".
struct SyntaxCase {
  std::string input;
  std::string expected;
};

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, ReportMessageAndPosition) {
  // Reading into a generic JSON value puts no demand on the kind of value, so what fails here is
  // the syntax alone. The input is streamed because the generated test names carry only an index.
  EXPECT_EQ(text_error<nlohmann::json>(GetParam().input), GetParam().expected) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrors,
    ::testing::Values(SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
                      SyntaxCase{"  \n  ", "EOF while parsing a value at line 2 column 2"},
                      SyntaxCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
                      SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
                      SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
                      SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
                      SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
                      SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                      SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
                      SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"nulx", "expected ident at line 1 column 4"},
                      SyntaxCase{"trux", "expected ident at line 1 column 4"},
                      SyntaxCase{"x", "expected value at line 1 column 1"},
                      SyntaxCase{"[,1]", "expected value at line 1 column 2"},
                      SyntaxCase{"\"\\x\"", "invalid escape at line 1 column 3"},
                      SyntaxCase{"01", "invalid number at line 1 column 2"},
                      SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
                      SyntaxCase{"-x", "invalid number at line 1 column 2"},
                      SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
                      SyntaxCase{"1.x", "invalid number at line 1 column 3"},
                      SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
                      SyntaxCase{"1ex", "invalid number at line 1 column 3"},
                      SyntaxCase{"1e999", "number out of range at line 1 column 5"},
                      SyntaxCase{"-1e999", "number out of range at line 1 column 6"},
                      SyntaxCase{"\"\\u12\"", "unexpected end of hex escape at line 1 column 6"},
                      SyntaxCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
                      SyntaxCase{"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
                      SyntaxCase{"\"\\ud800\\u0041\"", "invalid unicode code point at line 1 column 13"},
                      SyntaxCase{"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
                      SyntaxCase{"\"\\ud800\\ud800\"", "invalid unicode code point at line 1 column 13"},
                      SyntaxCase{"\"a\x01\"",
                                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
                      SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
                      SyntaxCase{"{,}", "key must be a string at line 1 column 2"},
                      SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
                      SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
                      SyntaxCase{"[1] 2", "trailing characters at line 1 column 5"},
                      SyntaxCase{"{\"a\":1}\n\n  x", "trailing characters at line 3 column 3"},
                      // Columns count bytes: é takes two.
                      SyntaxCase{"\"\xc3\xa9", "EOF while parsing a string at line 1 column 3"}));

TEST(Strings, DecodeEveryEscape) {
  // The raw literal hands the backslashes to the reader untouched, so the reader does the
  // decoding, not the C++ compiler. The last two escapes are one surrogate pair: 0x10000 + (0x3d
  // << 10) + 0x200 = U+1F600, which is the four bytes f0 9f 98 80 in UTF-8.
  auto value = read_text<std::string>(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00")");
  ASSERT_TRUE(value) << value.error().to_string();
  EXPECT_EQ(*value, "\"\\/\b\f\n\r\tA\xc3\xa9\xf0\x9f\x98\x80");
}

// Strings are scanned many bytes at a time: a quote, an escape, a control character or a
// non-ASCII byte must be found wherever it falls, before, in or after a block.
TEST(Strings, EveryStopIsFoundWhereverItFalls) {
  // Growing the run one byte at a time moves the stop through each offset; 70 is enough to pass a
  // whole block of 16, 32 or 64 bytes and land a little beyond it.
  for (std::size_t n = 0; n <= 70; ++n) {
    SCOPED_TRACE(n);
    const std::string run(n, 'a');
    auto plain = read_text<std::string>("\"" + run + "\"");
    ASSERT_TRUE(plain) << plain.error().to_string();
    EXPECT_EQ(*plain, run);
    // The second run checks that scanning resumes after an escape, and the escaped quote just
    // before the real one must not end the string.
    auto escaped = read_text<std::string>("\"" + run + "\\n" + run + "\\\"\"");
    ASSERT_TRUE(escaped) << escaped.error().to_string();
    EXPECT_EQ(*escaped, run + "\n" + run + "\"");
    auto wide = read_text<std::string>("\"" + run + "\xc3\xa9" + run + "\"");
    ASSERT_TRUE(wide) << wide.error().to_string();
    EXPECT_EQ(*wide, run + "\xc3\xa9" + run);
    const std::string control = "control character (\\u0000-\\u001F) found while parsing a string at line 1 column ";
    // 0x1f is the last refused value, next to the space. A raw tab is refused too, although its
    // escaped form `\t` is accepted.
    for (const char stop : {'\x01', '\x1f', '\t'}) {
      // The opening quote takes column 1 and the run the next n, so the stop is at n + 2: column 2
      // for an empty run.
      EXPECT_EQ(text_error<nlohmann::json>("\"" + run + stop + "\""), control + std::to_string(n + 2));
      // A skipped member's string too.
      EXPECT_EQ(text_error<Point>("{\"x\":1,\"skip\":\"" + run + stop + "\"}"), control + std::to_string(n + 16));
    }
    // Skipping must also step over an escape in the middle of a string and still find the closing
    // quote.
    EXPECT_EQ(text_error<Point>("{\"x\":1,\"skip\":\"" + run + "\\u0041" + run + "\"}"), "ok");
  }
}

TEST(Nesting, At127LevelsReadsAnd128Fail) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_EQ(text_error<nlohmann::json>(nested(127)), "ok");
  // Each opening bracket takes a level, so the fault is at the 128th bracket, before any closing
  // one is reached.
  EXPECT_EQ(text_error<nlohmann::json>(nested(128)), "recursion limit exceeded at line 1 column 128");
  // A skipped member may nest deeper: skipping takes no levels.
  EXPECT_EQ(text_error<Point>("{\"x\":1,\"deep\":" + nested(500) + "}"), "ok");
}

// Text is not trusted either: a string it lets in would be written out again as invalid JSON.
TEST(Utf8, EveryStringReadFromTextOrBytesMustBeUtf8) {
  // Both readers have the same signature once T is fixed, so one loop holds them to the same
  // messages and positions.
  for (auto error : {&bytes_error<std::vector<std::string>>, &text_error<std::vector<std::string>>}) {
    // The position is that of the closing quote, not of the bad byte: `[`, `"` and 0xff come
    // first, so the quote is column 4.
    EXPECT_EQ(error("[\"\xff\"]"), "invalid unicode code point at line 1 column 4");
    EXPECT_EQ(error("[\"\xed\xa0\x80\"]"), "invalid unicode code point at line 1 column 6");  // an encoded surrogate
    EXPECT_EQ(error("[\"ok\", \"caf\xe8\"]"), "invalid unicode code point at line 1 column 13");
    EXPECT_EQ(error("[\"\xc3\xa9\xf0\x9f\x98\x80\"]"), "ok");
  }
  // Point has no field with this key, yet the key is still checked, and its fault is reported
  // rather than the missing `x`. Only the value of an unknown member goes unchecked.
  for (auto error : {&bytes_error<Point>, &text_error<Point>}) {
    EXPECT_EQ(error("{\"\xc3\":1}"), "invalid unicode code point at line 1 column 4");  // a key
    // A skipped value is not read, so it is not checked: nothing of it is kept or written.
    EXPECT_EQ(error("{\"x\":1,\"skip\":\"\xff\"}"), "ok");
  }
  // A generic value keeps all it reads, so strings nested inside it and keys are both checked.
  for (auto error : {&bytes_error<nlohmann::json>, &text_error<nlohmann::json>}) {
    EXPECT_EQ(error("{\"k\":[\"\xe8\"]}"), "invalid unicode code point at line 1 column 9");
    EXPECT_EQ(error("{\"\xe8\":1}"), "invalid unicode code point at line 1 column 4");
  }
}

TEST(Bytes, SpanOverloadReadsTheSame) {
  // The array has no terminating zero, so the reader has to take its end from the span's length.
  const std::uint8_t body[] = {'[', '"', 'a', '"', ']'};
  auto list = read_bytes<std::vector<std::string>>(std::span<const std::uint8_t>(body));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, std::vector<std::string>{"a"});
}

TEST(Options, StopAfterValueIgnoresTheRest) {
  // By default text after the value is a fault, as the `[1] 2` row of the table shows; the option
  // makes the reader stop at the closing brace.
  auto point = read_text<Point>("{\"x\":1} trailing", ReadOptions{.stop_after_value = true});
  ASSERT_TRUE(point);
  EXPECT_EQ(point->x, 1u);
}

TEST(Categories, TellSyntaxEndOfInputAndData) {
  // The three categories differ by what went wrong: the text ends where a value is due, a byte
  // cannot start a value, or the JSON is well formed but lacks the required `x`.
  EXPECT_EQ(read_text<Point>("{\"x\":").error().category(), ErrorCategory::eof);
  EXPECT_EQ(read_text<Point>("{\"x\":]").error().category(), ErrorCategory::syntax);
  EXPECT_EQ(read_text<Point>("{}").error().category(), ErrorCategory::data);
}

}  // namespace
}  // namespace vantrel::json::testing
