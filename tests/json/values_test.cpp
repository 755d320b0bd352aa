// Plain values: numbers and their ranges, flexible numbers, generic JSON values, enumerations.

#include <gtest/gtest.h>

#include <cmath>

#include "test_records.hpp"

namespace vantrel::testing {}

namespace vantrel::json::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// One input with its outcome for each of three integer types. A row's input goes through outcome()
// once per type, which gives either the value written back as JSON or the full error line, so an
// accepted number is also checked for its value. The same text may be accepted by one type and
// refused by another.
struct NumberCase {
  std::string input;
  std::string u32;
  std::string i64;
  std::string u64;
};

class Integers : public ::testing::TestWithParam<NumberCase> {};

// The outcome of one reading: the value written back, or the error line.
template <class T>
std::string outcome(std::string_view text) {
  // Writing the value back lets one string comparison serve for success and failure, whatever T
  // is.
  auto value = read_text<T>(text);
  return value ? write_compact(*value) : value.error().to_string();
}

TEST_P(Integers, AcceptTheirRangeOnly) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(outcome<std::uint32_t>(c.input), c.u32) << c.input;
  EXPECT_EQ(outcome<std::int64_t>(c.input), c.i64) << c.input;
  EXPECT_EQ(outcome<std::uint64_t>(c.input), c.u64) << c.input;
}

// An integer outside the target's range is an "invalid value", while a number of another kind is
// an "invalid type". A fraction or exponent makes a number floating even when it is whole, as in
// `2.0` and `1e3`, and so does `-0`, whose sign an integer cannot hold. 18446744073709551616 is
// 2^64, one past the largest u64, so it too is reported as floating, rounded to the nearest
// double. The column is the last byte of the value: 10 for the ten digits of 4294967296.
INSTANTIATE_TEST_SUITE_P(
    Table, Integers,
    ::testing::Values(
        NumberCase{"4294967295", "4294967295", "4294967295", "4294967295"},
        NumberCase{"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10", "4294967296",
                   "4294967296"},
        NumberCase{"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2", "-1",
                   "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        NumberCase{"2.0", "invalid type: floating point `2.0`, expected u32 at line 1 column 3",
                   "invalid type: floating point `2.0`, expected i64 at line 1 column 3",
                   "invalid type: floating point `2.0`, expected u64 at line 1 column 3"},
        NumberCase{"1e3", "invalid type: floating point `1000.0`, expected u32 at line 1 column 3",
                   "invalid type: floating point `1000.0`, expected i64 at line 1 column 3",
                   "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
        NumberCase{"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2",
                   "invalid type: floating point `-0.0`, expected i64 at line 1 column 2",
                   "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
        NumberCase{"\"2\"", "invalid type: string \"2\", expected u32 at line 1 column 3",
                   "invalid type: string \"2\", expected i64 at line 1 column 3",
                   "invalid type: string \"2\", expected u64 at line 1 column 3"},
        NumberCase{
            "-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 20",
            "-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 20"},
        NumberCase{
            "9223372036854775808", "invalid value: integer `9223372036854775808`, expected u32 at line 1 column 19",
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19", "9223372036854775808"},
        NumberCase{"18446744073709551616",
                   "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 20",
                   "invalid type: floating point `18446744073709552000.0`, expected i64 at line 1 column 20",
                   "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
        NumberCase{"true", "invalid type: boolean `true`, expected u32 at line 1 column 4",
                   "invalid type: boolean `true`, expected i64 at line 1 column 4",
                   "invalid type: boolean `true`, expected u64 at line 1 column 4"}));

TEST(Lists, ReadEveryElementOrNothing) {
  // std::vector<bool> packs its elements and gives no plain reference to one, so it needs its own
  // check beside the other lists.
  EXPECT_EQ(outcome<std::vector<bool>>("[true,false]"), "[true,false]");
  EXPECT_EQ(outcome<std::vector<std::uint32_t>>("[]"), "[]");
  // Null does not stand for an empty list.
  EXPECT_EQ(outcome<std::vector<std::uint32_t>>("null"), "invalid type: null, expected a sequence at line 1 column 4");
  using Counts = std::map<std::string, std::uint32_t>;
  // For a repeated key the last value wins, so `b` ends as 3; the map then writes its keys in
  // sorted order.
  EXPECT_EQ(outcome<Counts>(R"({"b":1,"a":2,"b":3})"), R"({"a":2,"b":3})");
  // The error also carries the path to the element that failed, here the map key.
  EXPECT_EQ(read_text<Counts>(R"({"a":{}})").error().path_text(), "a");
}

TEST(Floats, AcceptEveryNumber) {
  EXPECT_EQ(outcome<double>("50"), "50.0");
  EXPECT_EQ(outcome<double>("-7"), "-7.0");
  // 2^64 is too large for the integer types but fine for a double; from 1e16 up it is written with
  // an exponent.
  EXPECT_EQ(outcome<double>("18446744073709551616"), "1.8446744073709552e19");
  EXPECT_EQ(outcome<double>("0.1"), "0.1");
  // Too small a number rounds quietly to zero, since 1e-400 lies below the smallest double, about
  // 5e-324. Too large a number is an error, as the next line shows.
  EXPECT_EQ(outcome<double>("1e-400"), "0.0");
  EXPECT_EQ(outcome<double>("1e400"), "number out of range at line 1 column 5");
  EXPECT_EQ(outcome<double>("null"), "invalid type: null, expected f64 at line 1 column 4");
}

TEST(StringOrFloat, NeverFails) {
  struct Case {
    std::string input;
    // Empty means that the reading succeeded but gave no number, which is distinct from 0.0.
    std::optional<double> expected;
  };
  // A string that is not wholly a number gives 0.0, so `" 12"` with its leading space and `"1e"`
  // are not read in part. Inside a string `+.5` and `1.` do count, though JSON refuses them as
  // bare numbers. Null, booleans, lists and objects give no value, and a nested one must be
  // consumed to its end. 18446744073709551617 is 2^64 + 1, which a double rounds to 2^64.
  const Case cases[] = {
      {"12", 12.0},
      {"\"12\"", 12.0},
      {"\"1.5e1\"", 15.0},
      {"\" 12\"", 0.0},
      {"\"abc\"", 0.0},
      {"\"\"", 0.0},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      {"[[{\"a\":1}]]", std::nullopt},
      {"\"+.5\"", 0.5},
      {"\"1.\"", 1.0},
      {"\".\"", 0.0},
      {"\"1e\"", 0.0},
      {"\"-2E-1\"", -0.2},
      {"18446744073709551617", 18446744073709551616.0},
  };
  for (const Case& c : cases) {
    auto value = read_text<StringOrFloat>(c.input);
    ASSERT_TRUE(value) << c.input << ": " << value.error().to_string();
    // Comparing the optionals as a whole keeps "no number" apart from 0.0.
    EXPECT_EQ(static_cast<std::optional<double>>(*value), c.expected) << c.input;
  }
  // The first star unwraps the reading and the second the number. isinf does not look at the sign,
  // and NaN needs isnan because it never equals itself.
  EXPECT_TRUE(std::isinf(**read_text<StringOrFloat>("\"-Infinity\"")));
  EXPECT_TRUE(std::isinf(**read_text<StringOrFloat>("\"inf\"")));
  EXPECT_TRUE(std::isnan(**read_text<StringOrFloat>("\"NaN\"")));
}

TEST(JsonValue, HoldsEveryKindWithSortedObjects) {
  auto value = read_text<nlohmann::json>(R"({"b":1,"a":2,"a":3,"n":-5,"f":5.0,"s":"x","l":[true,null]})");
  ASSERT_TRUE(value) << value.error().to_string();
  // The kind follows the way the number is written: without a sign it is stored unsigned, with a
  // minus signed, and 5.0 stays floating although it is whole.
  EXPECT_TRUE((*value)["b"].is_number_unsigned());
  EXPECT_TRUE((*value)["n"].is_number_integer());
  EXPECT_TRUE((*value)["f"].is_number_float());
  // Keys come out sorted, and the repeated `a` holds its last value, 3.
  EXPECT_EQ(write_compact(*value), R"({"a":3,"b":1,"f":5.0,"l":[true,null],"n":-5,"s":"x"})");
}

TEST(Enumerations, ReadTheWordOrAOneKeyObject) {
  EXPECT_EQ(outcome<Colour>("\"green\""), "\"green\"");
  EXPECT_EQ(outcome<Colour>("\"gr\\u0065en\""), "\"green\"");
  EXPECT_EQ(outcome<Colour>("{\"green\":null}"), "\"green\"");
  EXPECT_EQ(outcome<Colour>("{ \"green\" : null }"), "\"green\"");
  // Words match by exact case, and the column is that of the closing quote.
  EXPECT_EQ(outcome<Colour>("\"Green\""),
            "unknown variant `Green`, expected one of `red`, `green`, `blue` at line 1 column 7");
  EXPECT_EQ(outcome<Colour>("\"\""), "unknown variant ``, expected one of `red`, `green`, `blue` at line 1 column 2");
  EXPECT_EQ(outcome<Switch>("\"dim\""), "unknown variant `dim`, expected one of `on`, `off` at line 1 column 5");
  // In the object form the one key is the word and its value must be null. For a map the column is
  // that of the colon before it, 9, while the integer in the next case is reported at its own
  // byte, 10.
  EXPECT_EQ(outcome<Colour>("{\"green\":{}}"), "invalid type: map, expected unit at line 1 column 9");
  EXPECT_EQ(outcome<Colour>("{\"green\":1}"), "invalid type: integer `1`, expected unit at line 1 column 10");
  // A second key is refused at the comma, byte 14, even though both words are known.
  EXPECT_EQ(outcome<Colour>("{\"green\":null,\"red\":null}"), "expected value at line 1 column 14");
  EXPECT_EQ(outcome<Colour>("{}"), "expected value at line 1 column 2");
  EXPECT_EQ(outcome<Colour>("{1:null}"), "key must be a string at line 1 column 2");
  EXPECT_EQ(outcome<Colour>("{\"green\""), "EOF while parsing an object at line 1 column 8");
  EXPECT_EQ(outcome<Colour>("{\"green\":null"), "EOF while parsing an object at line 1 column 13");
  // Only a string or an object can begin an enumeration, so other values fail at their first byte.
  EXPECT_EQ(outcome<Colour>("2"), "expected value at line 1 column 1");
  EXPECT_EQ(outcome<Colour>("null"), "expected value at line 1 column 1");
}

TEST(Enumerations, GiveTheirWords) {
  EXPECT_EQ(word_of(Colour::Blue), "blue");
  // The lookup takes plain text instead of JSON and is just as strict about case; an unknown word
  // gives an empty result, not an error.
  EXPECT_EQ(enumerator_of<Colour>("red"), Colour::Red);
  EXPECT_EQ(enumerator_of<Colour>("Red"), std::nullopt);
  // The words keep the order in which describe() lists them, which is not alphabetical.
  EXPECT_EQ(words_of<Colour>(), (std::array<std::string_view, 3>{"red", "green", "blue"}));
}

}  // namespace
}  // namespace vantrel::json::testing
