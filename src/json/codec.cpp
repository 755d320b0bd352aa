/*
 * Reads and writes single JSON values on top of Reader and Writer: numbers, strings, booleans,
 * date-times, enumerator words and whole nlohmann::json trees. Most readers skip whitespace, look
 * at the first byte without consuming it, and then either read the value or report a failure
 * through the Reader. The code relies on those `fail_` calls not returning, which is why several
 * functions end in one without a return statement. Each nesting level entered must be left again
 * once its container is closed.
 */
#include "json/codec.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "json/float_text.hpp"
#include "json/record.hpp"

namespace vantrel::json::detail {
namespace {

constexpr std::string_view date_time_expected = "an RFC 3339 formatted date and time string";

bool starts_number(int c) {
  return c == '-' || (c >= '0' && c <= '9');
}

// The first byte of a value that is due; the end of the input fails here.
int peek_value(Reader& in) {
  int c = in.peek_past_whitespace();
  if (c == Reader::end_of_input) in.fail_at_next(Syntax::eof_value);
  return c;
}

// Checks the first byte before reading, so a value such as `true` is reported as the wrong type,
// with `name` as the expected one, and not as a malformed number.
Number read_number_or_fail(Reader& in, std::string_view name) {
  if (!starts_number(peek_value(in))) in.fail_invalid_type(name);
  return in.read_number();
}

}  // namespace

// A number of the right kind but out of range is an invalid value, one of the wrong kind an
// invalid type. With a `max` of 255, 300 and -1 are invalid values, while 1.5 is an invalid type.
std::uint64_t read_unsigned(Reader& in, std::uint64_t max, std::string_view name) {
  Number number = read_number_or_fail(in, name);
  switch (number.kind) {
    case Number::Kind::unsigned_integer:
      if (number.unsigned_value > max) in.fail_invalid_value(number.describe(), name);
      return number.unsigned_value;
    case Number::Kind::negative_integer:
      // The failure does not return, so control does not fall into the floating case.
      in.fail_invalid_value(number.describe(), name);
    case Number::Kind::floating:
      break;
  }
  in.fail_invalid_type(number.describe(), name);
}

// `max` must not be negative, because it is converted to unsigned for the comparison and would
// turn into a huge limit. After that check the cast of the value back to signed cannot overflow.
std::int64_t read_signed(Reader& in, std::int64_t min, std::int64_t max, std::string_view name) {
  Number number = read_number_or_fail(in, name);
  switch (number.kind) {
    case Number::Kind::unsigned_integer:
      if (number.unsigned_value > static_cast<std::uint64_t>(max)) in.fail_invalid_value(number.describe(), name);
      return static_cast<std::int64_t>(number.unsigned_value);
    case Number::Kind::negative_integer:
      if (number.negative_value < min) in.fail_invalid_value(number.describe(), name);
      return number.negative_value;
    case Number::Kind::floating:
      break;
  }
  in.fail_invalid_type(number.describe(), name);
}

// Integers are accepted as well and converted, so 3 reads as 3.0.
double read_float(Reader& in, std::string_view name) {
  return read_number_or_fail(in, name).as_double();
}

void read_string(Reader& in, std::string& out) {
  if (peek_value(in) != '"') in.fail_invalid_type("a string");
  // The opening quote is consumed here because `read_string_body()` starts at the first byte after
  // it.
  in.advance();
  in.read_string_body(out);
}

bool read_bool(Reader& in) {
  switch (peek_value(in)) {
    case 't':
      in.advance();
      // The first letter is already consumed, so only the remaining letters are matched.
      in.expect_literal_rest("rue");
      return true;
    case 'f':
      in.advance();
      in.expect_literal_rest("alse");
      return false;
    default:
      in.fail_invalid_type("a boolean");
  }
}

DateTime read_date_time(Reader& in) {
  if (peek_value(in) != '"') in.fail_invalid_type(date_time_expected);
  in.advance();
  std::string text;
  in.read_string_body(text);
  DateTimeParse parsed = parse_rfc3339(text);
  if (!parsed.ok()) in.fail_data(std::string(parsed.error));
  return parsed.value;
}

// Numbers give their value, and a string gives whatever `spelled_number_value()` makes of it.
// Other kinds are still read to their end, so the reader stands behind the value and the caller
// can go on with the next one.
StringOrFloat read_string_or_float(Reader& in) {
  int c = peek_value(in);
  if (starts_number(c)) return in.read_number().as_double();
  if (c == '"') {
    in.advance();
    std::string text;
    in.read_string_body(text);
    return spelled_number_value(text);
  }
  // null, booleans, arrays and objects: read whole, then none.
  nlohmann::json ignored;
  read_json_value(in, ignored);
  return std::nullopt;
}

// Returns false without consuming the value, which the caller can then read as its real type. The
// end of input also gives false here and is left for that next read to report. Once an `n` is
// seen, anything but `null` is a failure.
bool read_null(Reader& in) {
  if (in.peek_past_whitespace() != 'n') return false;
  in.advance();
  in.expect_literal_rest("ull");
  return true;
}

// Enters a nesting level that it does not leave: the caller must call `leave_nesting()` after
// reading the closing bracket.
void open_container(Reader& in, char bracket, std::string_view expected) {
  if (peek_value(in) != bracket) in.fail_invalid_type(expected);
  in.enter_nesting();
  in.advance();
}

// Calls itself for elements and members, with one nesting level entered for each open array or
// object.
void read_json_value(Reader& in, nlohmann::json& out) {
  int c = peek_value(in);
  switch (c) {
    case 'n':
      in.advance();
      in.expect_literal_rest("ull");
      out = nullptr;
      return;
    case 't':
    case 'f':
      out = read_bool(in);
      return;
    case '"': {
      in.advance();
      std::string text;
      in.read_string_body(text);
      out = std::move(text);
      return;
    }
    case '[': {
      in.enter_nesting();
      in.advance();
      out = nlohmann::json::array();
      bool first = true;
      while (in.next_element(first)) {
        // The reference stays valid during the nested read, since `out` grows again only in the
        // next round. The new element is the last one, so its index is `out.size() - 1`, 0 for the
        // first.
        nlohmann::json& element = out.emplace_back();
        at_path_step(PathStep::Kind::index, {}, out.size() - 1, [&] { read_json_value(in, element); });
      }
      in.end_array();
      in.leave_nesting();
      return;
    }
    case '{': {
      in.enter_nesting();
      in.advance();
      out = nlohmann::json::object();
      bool first = true;
      std::string key;
      while (in.next_member(first)) {
        in.read_string_body(key);
        in.expect_colon();
        nlohmann::json& member = out[key];  // a repeated key keeps its last value
        at_path_step(PathStep::Kind::key, key, 0, [&] { read_json_value(in, member); });
      }
      in.end_object();
      in.leave_nesting();
      return;
    }
    default:
      // Any first byte not handled above must start a number. Unsigned, negative and floating
      // numbers keep separate types in the tree, which lets `write_json_value()` pick the matching
      // output.
      if (!starts_number(c)) in.fail_at_next(Syntax::expected_value);
      Number number = in.read_number();
      switch (number.kind) {
        case Number::Kind::unsigned_integer:
          out = number.unsigned_value;
          return;
        case Number::Kind::negative_integer:
          out = number.negative_value;
          return;
        case Number::Kind::floating:
          out = number.float_value;
          return;
      }
  }
}

// Objects come out in key order (nlohmann::json keeps them sorted by byte value).
void write_json_value(Writer& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      out.boolean(value.get<bool>());
      return;
    case nlohmann::json::value_t::number_integer:
      out.signed_integer(value.get<std::int64_t>());
      return;
    // Kept apart from signed integers so that values above the signed 64-bit maximum, such as
    // 18446744073709551615, are written correctly.
    case nlohmann::json::value_t::number_unsigned:
      out.unsigned_integer(value.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      out.floating(value.get<double>());
      return;
    case nlohmann::json::value_t::string:
      out.string(value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array:
      out.begin_array();
      for (const nlohmann::json& element : value) write_json_value(out, element);
      out.end_array();
      return;
    case nlohmann::json::value_t::object:
      out.begin_object();
      for (const auto& [key, member] : value.items()) {
        out.key(key);
        write_json_value(out, member);
      }
      out.end_object();
      return;
    default:  // null, and the binary and discarded kinds that JSON text never produces
      out.null();
  }
}

std::string text_of_parsed_value(const nlohmann::json& value) {
  Writer out(Layout::compact);
  write_json_value(out, value);
  return out.take();
}

// Reads one value and does not look at what follows it, so the text should hold exactly one value,
// as `text_of_parsed_value()` produces.
nlohmann::json value_of_compact_text(const std::string& text) {
  Reader in(text, Source::text);
  nlohmann::json value;
  read_json_value(in, value);
  return value;
}

// For "x" the ending depends on the number of words: with `a` and `b` it is "expected one of `a`,
// `b`", with `a` alone "expected `a`".
std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> words) {
  std::string expected;
  if (words.empty()) {
    expected = "there are no variants";
  } else if (words.size() == 1) {
    expected = fmt::format("`{}`", words[0]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", words[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", text, expected);
}

namespace {

// The match is exact and case-sensitive. The result is a position in `words`, so reordering that
// list changes what callers get back.
std::size_t index_of_word(Reader& in, std::string_view text, std::span<const std::string_view> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == text) return i;
  }
  in.fail_data(unknown_variant_message(text, words));
}

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", float_message_text(value.get<double>()));
    case nlohmann::json::value_t::string:
      return describe_found_string(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// A parsed value names an enumerator by a string, or by an object with exactly one member.
std::size_t read_word_of_parsed_value(Reader& in, std::span<const std::string_view> words) {
  nlohmann::json value;
  read_json_value(in, value);
  if (value.is_string()) return index_of_word(in, value.get_ref<const std::string&>(), words);
  if (!value.is_object()) in.fail_invalid_type(describe_json_value(value), "string or map");
  // Rejects `{}` and objects with two different keys. A repeated key counts once, because the tree
  // has already merged it.
  if (value.size() != 1) in.fail_invalid_value("map", "map with a single key");
  std::size_t index = index_of_word(in, value.begin().key(), words);
  if (!value.begin().value().is_null()) in.fail_invalid_type(describe_json_value(value.begin().value()), "unit");
  return index;
}

}  // namespace

// The same words are accepted from both sources, but failures differ. For the number 5, a parsed
// value is read whole and reported as an invalid type, while text fails with a syntax error at
// that byte.
std::size_t read_word(Reader& in, std::span<const std::string_view> words) {
  if (in.source() == Source::parsed_value) return read_word_of_parsed_value(in, words);
  int c = peek_value(in);
  std::string text;
  if (c == '"') {
    in.advance();
    in.read_string_body(text);
    return index_of_word(in, text, words);
  }
  if (c != '{') in.fail_at_next(Syntax::expected_value);
  // {"word": null}
  in.enter_nesting();
  in.advance();
  c = in.peek_past_whitespace();
  if (c != '"') {
    // After the opening brace, `}` means the word is absent, the end of input means an unfinished
    // object, and any other byte means a key that is not a string.
    in.fail_at_next(c == '}'                    ? Syntax::expected_value
                    : c == Reader::end_of_input ? Syntax::eof_object
                                                : Syntax::key_must_be_string);
  }
  in.advance();
  in.read_string_body(text);
  // Looked up before the colon is read, so an unknown word is reported ahead of any mistake in the
  // rest of the object.
  std::size_t index = index_of_word(in, text, words);
  in.expect_colon();
  if (peek_value(in) != 'n') in.fail_invalid_type("unit");
  in.advance();
  in.expect_literal_rest("ull");
  c = in.peek_past_whitespace();
  // A comma fails here too, since only one member is allowed.
  if (c != '}') in.fail_at_next(c == Reader::end_of_input ? Syntax::eof_object : Syntax::expected_value);
  in.advance();
  in.leave_nesting();
  return index;
}

std::string invalid_length_message(std::size_t position, std::string_view record_name, std::size_t field_count) {
  return fmt::format("invalid length {}, expected struct {} with {} element{}", position, record_name, field_count,
                     field_count == 1 ? "" : "s");
}

// Counts the surplus elements so that the message gives the full length: 2 fields read and 3 left
// over report "invalid length 5". With nothing left over it returns quietly. `first` must be the
// flag the caller used for the earlier elements, and closing the array stays with the caller.
void fail_if_elements_remain(Reader& in, bool& first, std::size_t fields_read) {
  std::size_t length = fields_read;
  while (in.next_element(first)) {
    in.skip_value();
    ++length;
  }
  if (length > fields_read) in.fail_data(fmt::format("invalid length {}, expected fewer elements in array", length));
}

}  // namespace vantrel::json::detail
