// Records: object and array forms, presence, duplicates, aliases, unknown keys, nested values.
// The generic reading rules (missing field, duplicate key, wrong type, integer range, array
// length) are tested here once; the tests of each record keep only that record's decisions.

#include <gtest/gtest.h>

#include "test_records.hpp"

namespace vantrel::testing {}

namespace vantrel::json::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;
namespace {

// The expected text holds both the message and the position, so a change to either one shows up.
struct RecordCase {
  std::string input;
  std::string expected;
};

class SampleErrors : public ::testing::TestWithParam<RecordCase> {};

TEST_P(SampleErrors, ReportMessageAndPosition) {
  EXPECT_EQ(text_error<Sample>(GetParam().input), GetParam().expected) << GetParam().input;
}

// Columns count from 1 and usually name the last character read: `{}` lacks its id at column 2,
// because only the closing brace proves it absent. A duplicate is reported at the closing quote of
// the second key, before its value is read, and an alias counts as the same field, so `total_cost`
// after `cost` is refused. A list or map of the wrong type is reported just before its opening
// bracket: in the `tokens` row, column 19 is the colon. In the `[1]` row the record is read in
// array form, where the first element stands for `id`.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleErrors,
    ::testing::Values(
        // Missing and duplicate fields.
        RecordCase{"{}", "missing field `id` at line 1 column 2"},
        RecordCase{"{\"ID\":\"a\"}", "missing field `id` at line 1 column 10"},  // keys are case-sensitive
        RecordCase{"{\"id\":\"a\",\"id\":\"b\"}", "duplicate field `id` at line 1 column 14"},
        RecordCase{"{\"id\":\"a\",\"title\":null,\"title\":\"x\"}", "duplicate field `title` at line 1 column 30"},
        RecordCase{"{\"id\":\"a\",\"cost\":1,\"total_cost\":2}", "duplicate field `cost` at line 1 column 31"},
        // Wrong types, each kind of value found against each kind expected.
        RecordCase{"{\"id\":null}", "invalid type: null, expected a string at line 1 column 10"},
        RecordCase{"{\"id\":\"a\",\"tags\":null}", "invalid type: null, expected a sequence at line 1 column 21"},
        RecordCase{"{\"id\":\"a\",\"tokens\":[]}", "invalid type: sequence, expected a map at line 1 column 19"},
        RecordCase{"{\"id\":\"a\",\"tags\":{}}", "invalid type: map, expected a sequence at line 1 column 17"},
        RecordCase{"{\"id\":\"a\",\"ratio\":[]}", "invalid type: sequence, expected f64 at line 1 column 18"},
        RecordCase{"{\"id\":\"a\",\"point\":\"x\"}",
                   "invalid type: string \"x\", expected struct Point at line 1 column 21"},
        // Integers out of their field's range (every width: Integers in values_test).
        RecordCase{"{\"id\":\"a\",\"turns\":5.0}",
                   "invalid type: floating point `5.0`, expected u32 at line 1 column 21"},
        RecordCase{"{\"id\":\"a\",\"turns\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
        RecordCase{"{\"id\":\"a\",\"turns\":4294967296}",
                   "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        RecordCase{"{\"id\":\"a\",\"tokens\":{\"in\":-1}}",
                   "invalid value: integer `-1`, expected u64 at line 1 column 27"},
        RecordCase{"{\"id\":\"a\",\"flag\":1}", "invalid type: integer `1`, expected a boolean at line 1 column 18"},
        RecordCase{"{\"id\":\"a\",\"ratio\":\"1\"}", "invalid type: string \"1\", expected f64 at line 1 column 21"},
        RecordCase{"{\"id\":\"a\",\"colour\":\"purple\"}",
                   "unknown variant `purple`, expected one of `red`, `green`, `blue` at line 1 column 27"},
        RecordCase{"{\"id\":\"a\",\"created_at\":\"yesterday\"}",
                   "input contains invalid characters at line 1 column 34"},
        RecordCase{"{\"id\":\"a\",\"created_at\":5}",
                   "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 "
                   "column 24"},
        RecordCase{"{\"id\":\"a\",\"points\":[{\"x\":1},{\"x\":1,\"x\":2}]}",
                   "duplicate field `x` at line 1 column 38"},
        RecordCase{"{\"id\":\"a\"} {\"id\":\"b\"}", "trailing characters at line 1 column 12"},
        // Not an object or array at all.
        RecordCase{"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        RecordCase{"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        RecordCase{"true", "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
        RecordCase{"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        RecordCase{"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"}));

TEST(Record, ReadsEveryKindOfField) {
  // Several values come in a form other than the field's own: `cost` is a number inside a string,
  // `ratio` is an integer read as a floating-point number, and one of the points is an array.
  auto sample = read_text<Sample>(R"({
    "id": "s1", "title": "First", "turns": 3, "status": "done", "cost": "1.25",
    "tags": ["a", "b"], "tokens": {"in": 10, "out": 20}, "colour": "green",
    "created_at": "2025-03-01T10:30:00+01:00", "metadata": {"k": [1, null]},
    "point": {"x": 1, "y": -2}, "points": [[3], {"x": 4}], "ratio": 50, "flag": true
  })");
  // Stops before the result is dereferenced below, and prints the reading error as the reason.
  ASSERT_TRUE(sample) << sample.error().to_string();
  EXPECT_EQ(sample->id, "s1");
  EXPECT_EQ(sample->title, "First");
  EXPECT_EQ(sample->turns, 3u);
  EXPECT_EQ(sample->status, "done");
  EXPECT_EQ(sample->cost, 1.25);
  EXPECT_EQ(sample->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sample->tokens.at("out"), 20u);
  EXPECT_EQ(sample->colour, Colour::Green);
  // The input time is 10:30 at +01:00, so an hour is taken off to give 09:30 in UTC.
  EXPECT_EQ(format_rfc3339(*sample->created_at), "2025-03-01T09:30:00Z");
  EXPECT_EQ(sample->metadata, nlohmann::json::parse(R"({"k":[1,null]})"));
  EXPECT_EQ(sample->point->y, -2);
  ASSERT_EQ(sample->points.size(), 2u);
  // `[3]` is a Point in array form: x takes the first element, and y may be left out at the end.
  EXPECT_EQ(sample->points[0].x, 3u);
  EXPECT_FALSE(sample->points[0].y.has_value());
  EXPECT_EQ(sample->ratio, 50.0);
  EXPECT_TRUE(sample->flag);
}

TEST(Record, AbsentFieldsTakeNoneOrTheirDefault) {
  // For these optional fields null means the same as leaving the key out. That does not hold for
  // each field: the table above refuses null for `id` and `tags`.
  auto sample = read_text<Sample>(R"({"id":"a","title":null,"point":null,"colour":null})");
  ASSERT_TRUE(sample) << sample.error().to_string();
  EXPECT_FALSE(sample->title);
  EXPECT_EQ(sample->turns, 0u);
  // A default need not be the empty value of its type: an absent status becomes "pending", while
  // turns becomes 0.
  EXPECT_EQ(sample->status, "pending");
  EXPECT_FALSE(sample->cost);
  EXPECT_TRUE(sample->tags.empty());
  EXPECT_FALSE(sample->colour);
  EXPECT_FALSE(sample->point);
  EXPECT_TRUE(sample->metadata.is_null());
}

TEST(Record, MatchesKeysAfterEscapesAndThroughAliases) {
  auto sample = read_text<Sample>(R"({"\u0069d":"a","total_cost":"2.5"})");
  ASSERT_TRUE(sample) << sample.error().to_string();
  EXPECT_EQ(sample->id, "a");
  EXPECT_EQ(sample->cost, 2.5);
}

TEST(Record, SkipsUnknownMembersOfAnyShape) {
  // The unknown key `x` occurs twice without an error, as the duplicate check covers only the
  // fields of the record. Its values are still walked through to find where they end.
  auto sample = read_text<Sample>(R"({"x":[{"y":[[[]]],"z":-1.5e3}],"id":"a","x":null,"w":{"":"\u00e9"}})");
  ASSERT_TRUE(sample) << sample.error().to_string();
  EXPECT_EQ(sample->id, "a");
  // Skipped values must still be well-formed JSON.
  EXPECT_EQ(text_error<Sample>(R"({"id":"a","x":[1,]})"), "expected value at line 1 column 18");
  // Column 22 is the inner closing brace, found where the comma before it calls for another key.
  EXPECT_EQ(text_error<Sample>(R"({"id":"a","x":{"a":1,}})"), "key must be a string at line 1 column 22");
}

TEST(Record, FailureInsideAListDiscardsTheWholeAnswer) {
  // The first two elements are valid, but the third turns the whole reading into an error, so a
  // caller does not receive a shortened list.
  auto points = read_text<std::vector<Point>>(R"([{"x":1},{"x":2},{"x":"3"}])");
  ASSERT_FALSE(points);
  EXPECT_EQ(points.error().to_string(), "invalid type: string \"3\", expected u32 at line 1 column 25");
}

TEST(Record, ErrorsCarryThePathToTheFaultyValue) {
  auto sample = read_text<Sample>(R"({"id":"a","points":[{"x":1},{"x":-1}]})");
  ASSERT_FALSE(sample);
  // List positions in the path count from 0, so the second point is points[1].
  EXPECT_EQ(sample.error().path_text(), "points[1].x");
  // A missing field is reported against the record that lacks it. Here that is the outermost
  // value, whose path is empty.
  EXPECT_EQ(read_text<Sample>("{}").error().path_text(), "");
}

// The expected text is compact JSON for a row that can be read and the error line for one that
// cannot.
struct ArrayCase {
  std::string input;
  std::string expected;
};

class RowArrayForm : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(RowArrayForm, FollowsPresence) {
  auto row = read_text<Row>(GetParam().input);
  // Writing the row back shows its four fields in one string, including any the array left to a
  // default.
  std::string outcome = row ? write_compact(*row) : row.error().to_string();
  EXPECT_EQ(outcome, GetParam().expected) << GetParam().input;
}

// The third element, `count`, may be null but must be present, while `weight` may be left out and
// becomes 7. So `["n"]` reports length 2: position 0 is filled, `note` at position 1 may be
// missing, and `count` at position 2 may not. A fifth element is refused where it starts, at
// column 14, and a closing bracket in that same place after a comma is called a trailing comma
// instead.
INSTANTIATE_TEST_SUITE_P(
    Table, RowArrayForm,
    ::testing::Values(ArrayCase{"[\"n\",\"t\",2,3]", R"({"name":"n","note":"t","count":2,"weight":3})"},
                      ArrayCase{"[\"n\",null,null]", R"({"name":"n","note":null,"count":null,"weight":7})"},
                      ArrayCase{"[]", "invalid length 0, expected struct Row with 4 elements at line 1 column 2"},
                      ArrayCase{"[\"n\"]", "invalid length 2, expected struct Row with 4 elements at line 1 column 5"},
                      ArrayCase{"[\"n\",\"t\",1,2,3]", "trailing characters at line 1 column 14"},
                      ArrayCase{"[\"n\",\"t\",1,2,]", "trailing comma at line 1 column 14"},
                      ArrayCase{"[\"n\",\"t\",1,2", "EOF while parsing a list at line 1 column 12"},
                      ArrayCase{"[\"n\",\"t\",1 2]", "expected `,` or `]` at line 1 column 12"},
                      ArrayCase{"[\"n\",", "EOF while parsing a value at line 1 column 5"}));

// The position an array-form error names is that of the first required field missing, past any
// optional ones the array leaves out.
TEST(Record, ArrayFormNamesTheFirstMissingRequiredPosition) {
  EXPECT_EQ(text_error<Labelled>("[]"),
            "invalid length 0, expected struct Labelled with 3 elements at line 1 column 2");
  EXPECT_EQ(text_error<Labelled>("[\"a\"]"),
            "invalid length 2, expected struct Labelled with 3 elements at line 1 column 5");
  // Writing out the null for the optional position leaves the reported length at 2; only the
  // column moves, from 5 to 10.
  EXPECT_EQ(text_error<Labelled>("[\"a\",null]"),
            "invalid length 2, expected struct Labelled with 3 elements at line 1 column 10");
  auto labelled = read_text<Labelled>("[\"a\",null,\"k\"]");
  ASSERT_TRUE(labelled) << labelled.error().to_string();
  EXPECT_EQ(labelled->kind, "k");
}

TEST(Record, KnowsItsName) {
  // This is the name that stands after `expected struct` in the error table above.
  EXPECT_EQ(record_name<Sample>(), "Sample");
}

TEST(Record, OneFieldRecordsSayElement) {
  EXPECT_EQ(text_error<Single>("[]"), "invalid length 0, expected struct Single with 1 element at line 1 column 2");
  // The field is required but can hold a JSON null, so a null element satisfies it, whereas the
  // empty object below does not.
  auto single = read_text<Single>("[null]");
  ASSERT_TRUE(single);
  EXPECT_TRUE(single->value.is_null());
  EXPECT_EQ(text_error<Single>("{}"), "missing field `value` at line 1 column 2");
}

TEST(Record, CountsCanNameThePointerWidthType) {
  // The type named in the message is usize here, not u64 as for the `tokens` values of Sample,
  // though both refuse a negative number.
  EXPECT_EQ(text_error<Counter>("{\"stored\":-1}"), "invalid value: integer `-1`, expected usize at line 1 column 12");
  EXPECT_EQ(text_error<Counter>("{\"stored\":1,\"extra\":1.5}"),
            "invalid type: floating point `1.5`, expected usize at line 1 column 23");
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. Going through a signed
  // integer or a double on the way would change it.
  auto counter = read_text<Counter>("{\"stored\":18446744073709551615,\"extra\":null}");
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->stored, 18446744073709551615u);
  EXPECT_FALSE(counter->extra);
}

TEST(Record, OptionalNestedRecordNeedsAWholeNull) {
  // After the first letter the rest of the word must follow: input that stops early is an end of
  // file, while a wrong letter is reported at its own column, here 4.
  EXPECT_EQ(text_error<std::optional<Point>>("nul"), "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(text_error<std::optional<Point>>("nulx"), "expected ident at line 1 column 4");
  // Nothing has been read from an empty input, so the column is 0 and not 1.
  EXPECT_EQ(text_error<std::optional<Point>>(""), "EOF while parsing a value at line 1 column 0");
  // text_error returns "ok" when the reading succeeds, so this line checks that a whole null is
  // accepted.
  EXPECT_EQ(text_error<std::optional<Point>>("null"), "ok");
}

TEST(Record, ReadsFromAParsedValue) {
  // A colour may also be written as a map with the variant's name as its single key and null as
  // the value.
  auto sample = read_value<Sample>(nlohmann::json::parse(R"({"id":"a","turns":2,"colour":{"red":null}})"));
  ASSERT_TRUE(sample) << sample.error().to_string();
  EXPECT_EQ(sample->turns, 2u);
  EXPECT_EQ(sample->colour, Colour::Red);

  auto missing = read_value<Sample>(nlohmann::json::object());
  ASSERT_FALSE(missing);
  // A parsed value no longer knows its place in the text, so errors from read_value end without a
  // line and column.
  EXPECT_EQ(missing.error().to_string(), "missing field `id`");

  // The length of a parsed array is known, so a surplus element is reported as invalid length 5.
  // The text reader meets the same surplus one element at a time and calls it trailing characters.
  auto long_row = read_value<Row>(nlohmann::json::parse(R"(["n",null,1,2,3])"));
  ASSERT_FALSE(long_row);
  EXPECT_EQ(long_row.error().to_string(), "invalid length 5, expected fewer elements in array");

  // With two keys it would be unclear which variant is meant, so the map is refused although both
  // names are valid.
  auto two_keys = read_value<Colour>(nlohmann::json::parse(R"({"red":null,"blue":null})"));
  EXPECT_EQ(two_keys.error().to_string(), "invalid value: map, expected map with a single key");
  // A variant is not looked up by its number: an integer is a type error here, whatever its value.
  auto number = read_value<Colour>(nlohmann::json(2));
  EXPECT_EQ(number.error().to_string(), "invalid type: integer `2`, expected string or map");
}

}  // namespace
}  // namespace vantrel::json::testing
