#pragma once
// The pull reader: a cursor over one complete JSON input that the record readers drive token by
// token. It never builds an intermediate document; a record is filled while its text is read.
//
// Failures are thrown as ReadFailure and never leave the json library: the entry points in
// json/json.hpp catch them and hand the caller a ReadResult. Each failure carries the position
// rules of the record reader:
//   - fail_at_next: a syntax fault, positioned at the offending (not yet read) byte;
//   - fail_at_last: positioned at the last byte read;
//   - the record-level faults (missing or duplicate field, invalid length, invalid type or
//     value) are positioned at the last byte read when they are found.
// Line and column are computed from the byte offset only when a failure happens: the line counts
// line feeds before the position, the column counts bytes from the start of that line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/read_error.hpp"

namespace vantrel::json {

// The exception that carries a ReadError out of nested reads. Internal to the engine.
struct ReadFailure {
  ReadError error;
};

// The fixed texts of syntax faults.
enum class Syntax {
  eof_value,
  eof_list,
  eof_object,
  eof_string,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character,
  key_must_be_string,
  lone_leading_surrogate,
  unexpected_end_of_hex_escape,
  trailing_comma,
  trailing_characters,
  recursion_limit,
};

std::string_view syntax_text(Syntax code);

// How messages show a string that was found: "string " and the text in double quotes, with
// quotes, backslashes and control characters escaped.
std::string describe_found_string(std::string_view text);

// A JSON number as classified by the reader: a non-negative integer that fits 64 bits, a negative
// one that fits 64 bits, or anything else as a double (fractions, exponents, larger integers).
struct Number {
  enum class Kind { unsigned_integer, negative_integer, floating } kind = Kind::unsigned_integer;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;

  double as_double() const;
  // "integer `5`", "integer `-1`", "floating point `5.0`": how messages describe the number.
  std::string describe() const;
};

// Where the input comes from. Text and bytes alike have every string that is read (keys
// included) checked for UTF-8 ("invalid unicode code point"): a std::string is no promise of
// valid text, and a string let in here would be written out again as invalid JSON. A parsed
// value is re-read from its own compact text (which the writer keeps valid): positions are dropped
// from its errors and an over-long record array is reported by its length.
enum class Source { text, bytes, parsed_value };

class Reader {
 public:
  static constexpr int end_of_input = -1;
  static constexpr int nesting_levels = 128;

  Reader(std::string_view input, Source source) : input_(input), source_(source) {}

  Source source() const { return source_; }
  std::size_t offset() const { return pos_; }

  // --- cursor -------------------------------------------------------------------------------
  // Skips space, tab, line feed and carriage return; gives the next byte or end_of_input.
  int peek_past_whitespace() {
    while (pos_ < input_.size()) {
      unsigned char c = static_cast<unsigned char>(input_[pos_]);
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
      ++pos_;
    }
    return end_of_input;
  }
  int peek() const { return pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_]) : end_of_input; }
  void advance() { ++pos_; }

  // --- failures -----------------------------------------------------------------------------
  [[noreturn]] void fail_at_next(Syntax code) const;
  [[noreturn]] void fail_at_last(Syntax code) const;
  // A fault of the record or value (category data), positioned at the last byte read.
  [[noreturn]] void fail_data(std::string message) const;
  // Reads the value at the cursor far enough to describe it, then fails with
  // "invalid type: {found}, expected {expected}". The caller has skipped whitespace and knows
  // that the input has not ended.
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  [[noreturn]] void fail_invalid_type(std::string_view found, std::string_view expected) const;
  [[noreturn]] void fail_invalid_value(std::string_view found, std::string_view expected) const;

  // --- tokens -------------------------------------------------------------------------------
  // The rest of a literal whose first letter was read ("ull" after n).
  void expect_literal_rest(std::string_view rest);
  // A string whose opening quote was read; the decoded text replaces `out`.
  void read_string_body(std::string& out);
  // An object key whose opening quote was read. The view points into the input, or into
  // `scratch` when the key holds escapes; it stays valid until the next read into `scratch`.
  std::string_view read_key_body(std::string& scratch);
  // A number starting at the cursor (a minus sign or a digit).
  Number read_number();
  // Reads one well-formed value of any depth and drops it. Skipped values take no nesting level.
  void skip_value();

  // --- structure ----------------------------------------------------------------------------
  // Takes one nesting level before an opening bracket or brace is read.
  void enter_nesting() {
    if (--depth_left_ == 0) fail_at_next(Syntax::recursion_limit);
  }
  void leave_nesting() { ++depth_left_; }

  // Object members after the opening brace: true with the cursor past the key's opening quote,
  // false with the cursor at the closing brace (not read). `first` tracks the first member.
  bool next_member(bool& first);
  // The colon between a key and its value.
  void expect_colon();
  // The closing brace of an object whose members are all read.
  void end_object();

  // Array elements after the opening bracket: true when an element follows (the cursor is at
  // it), false with the cursor at the closing bracket (not read).
  bool next_element(bool& first);
  // The closing bracket of an array whose elements are all read; anything else is
  // "trailing comma" (a comma then the bracket) or "trailing characters".
  void end_array();

  // A record-level fault found inside an object or array: the reader first finishes the
  // closing brace (or bracket) as the reading of the container would, then fails.
  [[noreturn]] void fail_data_in_object(std::string message);
  [[noreturn]] void fail_data_in_array(std::string message);

  // After the whole value: only whitespace may follow.
  void expect_end_of_input();

 private:
  [[noreturn]] void fail_at(std::size_t offset, std::string message, ErrorCategory category) const;
  void read_escape(std::string& out);
  std::uint16_t read_hex4();
  void check_utf8(std::string_view text) const;
  std::size_t scan_number(bool& negative, bool& integral);
  void skip_number();
  void skip_string_body();
  void skip_key_and_colon(bool after_comma);

  std::string_view input_;
  std::size_t pos_ = 0;
  int depth_left_ = nesting_levels;
  Source source_;
};

}  // namespace vantrel::json
