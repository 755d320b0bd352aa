/*
 * Moves one byte cursor over a JSON text and yields strings, numbers and member or element steps,
 * checking the grammar on the way. The methods hand over to each other through that cursor:
 * next_member stops past a key's opening quote, read_key_body goes on from there, then
 * expect_colon, then the value is read. Faults are thrown through fail_at, which derives the
 * position from the offset it is given, so how far the cursor has moved before a failure is part
 * of the result. skip_value walks a whole value in the same way but keeps nothing.
 */
#include "json/reader.hpp"

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "json/float_text.hpp"
#include "text/debug_quote.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace vantrel::json {
namespace {

// Takes an int so that the result of peek() can be passed directly: end_of_input is -1 and simply
// is no digit.
constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Bytes that end the fast scan of a string: the closing quote, a backslash, a control character.
constexpr std::array<bool, 256> string_stop_bytes = [] {
  // Indexed by the unsigned byte. Entries from 0x80 up stay false, so multi-byte characters pass
  // through a run and their validity is checked on the finished text.
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// The first position at or after `from` whose byte ends a plain run of a string (see
// string_stop_bytes), or the input's size. Sixteen bytes at a time with SSE2, which every x86-64
// processor has: long texts are mostly strings.
std::size_t string_run_end(std::string_view input, std::size_t from) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1f);
  // `from` must not exceed the size, or this unsigned subtraction would wrap. With fewer than 16
  // bytes left the plain loop below takes over, so a block load stays inside the input.
  while (input.size() - from >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input.data() + from));
    // A byte is a control character when the unsigned maximum of it and 0x1f is 0x1f.
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                                       _mm_cmpeq_epi8(_mm_max_epu8(block, last_control), last_control));
    // One bit per byte, the lowest for the first byte of the block, so the count of trailing zeros
    // is the distance to the first stop: a mask of binary 1000 gives from + 3.
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(mask));
    from += 16;
  }
#endif
  while (from < input.size() && !string_stop_bytes[static_cast<unsigned char>(input[from])]) ++from;
  return from;
}

ErrorCategory category_of(Syntax code) {
  switch (code) {
    case Syntax::eof_value:
    case Syntax::eof_list:
    case Syntax::eof_object:
    case Syntax::eof_string:
      return ErrorCategory::eof;
    // A Syntax code maps to eof or syntax only; the data category is set by fail_data alone.
    default:
      return ErrorCategory::syntax;
  }
}

}  // namespace

// A found string in a message: quoted, with NUL written "\0".
std::string describe_found_string(std::string_view text) {
  return "string " + text::debug_quoted(text, text::NulEscape::short_form);
}

std::string_view syntax_text(Syntax code) {
  switch (code) {
    case Syntax::eof_value:
      return "EOF while parsing a value";
    case Syntax::eof_list:
      return "EOF while parsing a list";
    case Syntax::eof_object:
      return "EOF while parsing an object";
    case Syntax::eof_string:
      return "EOF while parsing a string";
    case Syntax::expected_colon:
      return "expected `:`";
    case Syntax::expected_list_comma_or_end:
      return "expected `,` or `]`";
    case Syntax::expected_object_comma_or_end:
      return "expected `,` or `}`";
    case Syntax::expected_ident:
      return "expected ident";
    case Syntax::expected_value:
      return "expected value";
    case Syntax::invalid_escape:
      return "invalid escape";
    case Syntax::invalid_number:
      return "invalid number";
    case Syntax::number_out_of_range:
      return "number out of range";
    case Syntax::invalid_unicode_code_point:
      return "invalid unicode code point";
    case Syntax::control_character:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::key_must_be_string:
      return "key must be a string";
    case Syntax::lone_leading_surrogate:
      return "lone leading surrogate in hex escape";
    case Syntax::unexpected_end_of_hex_escape:
      return "unexpected end of hex escape";
    case Syntax::trailing_comma:
      return "trailing comma";
    case Syntax::trailing_characters:
      return "trailing characters";
    case Syntax::recursion_limit:
      return "recursion limit exceeded";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn about a new code that was given no text.
  return "unknown error";
}

// ---- Number -----------------------------------------------------------------------------------

double Number::as_double() const {
  // `kind` selects the one member that holds the number. Integers beyond 2^53 may be rounded here:
  // 9007199254740993 becomes 9007199254740992.
  switch (kind) {
    case Kind::unsigned_integer:
      return static_cast<double>(unsigned_value);
    case Kind::negative_integer:
      return static_cast<double>(negative_value);
    case Kind::floating:
      return float_value;
  }
  return 0;
}

std::string Number::describe() const {
  switch (kind) {
    case Kind::unsigned_integer:
      return fmt::format("integer `{}`", unsigned_value);
    case Kind::negative_integer:
      return fmt::format("integer `{}`", negative_value);
    case Kind::floating:
      return fmt::format("floating point `{}`", float_message_text(float_value));
  }
  return {};
}

// ---- failures ---------------------------------------------------------------------------------

void Reader::fail_at(std::size_t offset, std::string message, ErrorCategory category) const {
  // This constructor leaves the line at 0, which has_position() takes to mean that there is no
  // position.
  if (source_ == Source::parsed_value) throw ReadFailure{ReadError(std::move(message), category)};
  std::string_view before = input_.substr(0, offset);
  std::size_t last_feed = before.rfind('\n');
  std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  throw ReadFailure{ReadError(std::move(message), category, line, offset - line_start)};
}

void Reader::fail_at_next(Syntax code) const {
  // The cursor is still on the offending byte, so one is added to count it. At the end of the
  // input there is no such byte, and the cap reports the last one instead.
  fail_at(std::min(pos_ + 1, input_.size()), std::string(syntax_text(code)), category_of(code));
}

void Reader::fail_at_last(Syntax code) const {
  // The cursor stands one past the last byte read, so its offset already counts that byte.
  fail_at(pos_, std::string(syntax_text(code)), category_of(code));
}

void Reader::fail_data(std::string message) const {
  fail_at(pos_, std::move(message), ErrorCategory::data);
}

void Reader::fail_invalid_type(std::string_view found, std::string_view expected) const {
  fail_data(fmt::format("invalid type: {}, expected {}", found, expected));
}

void Reader::fail_invalid_value(std::string_view found, std::string_view expected) const {
  fail_data(fmt::format("invalid value: {}, expected {}", found, expected));
}

void Reader::fail_invalid_type(std::string_view expected) {
  // Scalars are consumed before failing, so the position is their last byte, and a malformed
  // scalar raises its own syntax fault instead. Arrays and objects are named from the opening
  // bracket or brace without reading it, which leaves the position just before it.
  int c = peek();
  switch (c) {
    // No case needs a break: each ends in a call that is declared noreturn.
    case 'n':
      advance();
      expect_literal_rest("ull");
      fail_invalid_type("null", expected);
    case 't':
      advance();
      expect_literal_rest("rue");
      fail_invalid_type("boolean `true`", expected);
    case 'f':
      advance();
      expect_literal_rest("alse");
      fail_invalid_type("boolean `false`", expected);
    case '"': {
      advance();
      std::string text;
      read_string_body(text);
      fail_invalid_type(describe_found_string(text), expected);
    }
    case '[':
      fail_invalid_type("sequence", expected);
    case '{':
      fail_invalid_type("map", expected);
    default:
      if (c == '-' || is_digit(c)) fail_invalid_type(read_number().describe(), expected);
      fail_at_next(Syntax::expected_value);
  }
}

// ---- tokens -----------------------------------------------------------------------------------

void Reader::expect_literal_rest(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ == input_.size()) fail_at_last(Syntax::eof_value);
    // The byte is consumed before it is compared, so the failure points at the wrong letter
    // itself: `nulx` fails at column 4, while `nul` at the end of the input is an early end.
    char c = input_[pos_++];
    if (c != expected) fail_at_last(Syntax::expected_ident);
  }
}

void Reader::read_string_body(std::string& out) {
  const std::size_t start = pos_;
  pos_ = string_run_end(input_, pos_);
  // Without escapes the whole text is one run and is copied in a single step. Otherwise the loop
  // below continues after this first run, at an escape, a control character or the end.
  if (pos_ < input_.size() && input_[pos_] == '"') {
    out.assign(input_.data() + start, pos_ - start);
    ++pos_;
  } else {
    out.assign(input_.data() + start, pos_ - start);
    for (;;) {
      if (pos_ == input_.size()) fail_at_last(Syntax::eof_string);
      char c = input_[pos_++];
      if (c == '"') break;
      if (c == '\\') {
        read_escape(out);
      } else if (static_cast<unsigned char>(c) < 0x20) {
        fail_at_last(Syntax::control_character);
      } else {
        // The byte just taken belongs to the run, hence the step back by one. This branch is met
        // after an escape, when plain text follows it.
        const std::size_t run = pos_ - 1;
        pos_ = string_run_end(input_, pos_);
        out.append(input_.data() + run, pos_ - run);
      }
    }
  }
  // Checked once the closing quote is read, so a UTF-8 fault is positioned at that quote and not
  // at the bad byte.
  if (source_ != Source::parsed_value) check_utf8(out);
}

std::string_view Reader::read_key_body(std::string& scratch) {
  const std::size_t start = pos_;
  pos_ = string_run_end(input_, pos_);
  if (pos_ < input_.size() && input_[pos_] == '"') {
    std::string_view key = input_.substr(start, pos_ - start);
    ++pos_;
    if (source_ != Source::parsed_value) check_utf8(key);
    return key;
  }
  // Rewinds to the start of the key, because read_string_body replaces `scratch` with the whole
  // decoded text. An unterminated key or a control character also comes this way and fails there.
  pos_ = start;
  read_string_body(scratch);
  return scratch;
}

void Reader::check_utf8(std::string_view text) const {
  if (!text::is_valid_utf8(text)) fail_at_last(Syntax::invalid_unicode_code_point);
}

std::uint16_t Reader::read_hex4() {
  std::uint16_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ == input_.size()) fail_at_last(Syntax::eof_string);
    int digit = text::hex_digit_value(static_cast<unsigned char>(input_[pos_++]));
    if (digit < 0) fail_at_last(Syntax::unexpected_end_of_hex_escape);
    // Four digits fill exactly 16 bits, so the value cannot overflow: 20AC grows through 0x2, 0x20
    // and 0x20A to 0x20AC.
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

void Reader::read_escape(std::string& out) {
  if (pos_ == input_.size()) fail_at_last(Syntax::eof_string);
  switch (input_[pos_++]) {
    case '"':
      out += '"';
      return;
    case '\\':
      out += '\\';
      return;
    case '/':
      out += '/';
      return;
    case 'b':
      out += '\b';
      return;
    case 'f':
      out += '\f';
      return;
    case 'n':
      out += '\n';
      return;
    case 'r':
      out += '\r';
      return;
    case 't':
      out += '\t';
      return;
    case 'u':
      break;
    default:
      fail_at_last(Syntax::invalid_escape);
  }
  std::uint32_t code_point = read_hex4();
  // A trailing half may only come second, so one that opens an escape is refused before any
  // pairing is tried.
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) fail_at_last(Syntax::invalid_unicode_code_point);
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    // A character beyond the basic plane: the trailing half must follow as a second escape.
    for (char expected : {'\\', 'u'}) {
      if (pos_ == input_.size()) fail_at_last(Syntax::eof_string);
      // Compared before it is consumed, so this fault is positioned at the last byte before the
      // mismatch.
      if (input_[pos_] != expected) fail_at_last(Syntax::lone_leading_surrogate);
      ++pos_;
    }
    // A second escape that is no trailing half makes the pair no character at all.
    std::uint32_t trailing = read_hex4();
    if (trailing < 0xDC00 || trailing > 0xDFFF) fail_at_last(Syntax::invalid_unicode_code_point);
    // Each half carries ten bits. For D83D and DE00: 0x3D shifted by ten is 0xF400, the trailing
    // half adds 0x200, and with 0x10000 the result is 0x1F600.
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (trailing - 0xDC00);
  }
  text::append_utf8(out, code_point);
}

// Scans the number's grammar; the cursor ends after it. Returns the offset of its first digit.
std::size_t Reader::scan_number(bool& negative, bool& integral) {
  negative = peek() == '-';
  if (negative) advance();
  // Taken after the minus sign, so read_number converts a bare magnitude and applies the sign
  // itself.
  const std::size_t digits_start = pos_;
  if (pos_ == input_.size()) fail_at_last(Syntax::eof_value);
  char first = input_[pos_++];
  if (first == '0') {
    // A leading zero must stand alone: `01` fails at its second digit, while `0`, `0.5` and `0e1`
    // go on.
    if (is_digit(peek())) fail_at_next(Syntax::invalid_number);
  } else if (is_digit(first)) {
    while (is_digit(peek())) advance();
  } else {
    fail_at_last(Syntax::invalid_number);
  }
  integral = true;
  if (peek() == '.') {
    integral = false;
    advance();
    // A fraction needs at least one digit. `1.` at the end of the input counts as an early end,
    // `1.x` as an invalid number.
    if (!is_digit(peek())) fail_at_next(peek() == end_of_input ? Syntax::eof_value : Syntax::invalid_number);
    while (is_digit(peek())) advance();
  }
  if (peek() == 'e' || peek() == 'E') {
    integral = false;
    advance();
    if (peek() == '+' || peek() == '-') advance();
    if (pos_ == input_.size()) fail_at_last(Syntax::eof_value);
    // Consumes the byte before judging it, so fail_at_last points at the byte that should have
    // been the exponent's first digit.
    if (!is_digit(input_[pos_++])) fail_at_last(Syntax::invalid_number);
    while (is_digit(peek())) advance();
  }
  return digits_start;
}

Number Reader::read_number() {
  bool negative = false;
  bool integral = false;
  const std::size_t digits_start = scan_number(negative, integral);
  std::string_view digits = input_.substr(digits_start, pos_ - digits_start);
  Number number;
  if (integral) {
    std::uint64_t magnitude = 0;
    // Fails when the digits exceed 64 bits; the number then falls through to the floating-point
    // path below.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc()) {
      constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
      if (!negative) {
        number.kind = Number::Kind::unsigned_integer;
        number.unsigned_value = magnitude;
        return number;
      }
      // The bound is 2^63 and not 2^63 - 1, because the signed range reaches one further below
      // zero.
      if (magnitude != 0 && magnitude <= most_negative) {
        number.kind = Number::Kind::negative_integer;
        // Negates in unsigned arithmetic, where wrapping is defined: 5 becomes 2^64 - 5, which
        // converts to -5. Negating a signed value instead would overflow for 2^63.
        number.negative_value = static_cast<std::int64_t>(0 - magnitude);
        return number;
      }
      // Minus zero and integers below the signed range are read as floats.
    }
  }
  number.kind = Number::Kind::floating;
  std::optional<double> magnitude = decimal_value(digits);
  if (!magnitude) fail_at_last(Syntax::number_out_of_range);
  number.float_value = *magnitude;
  // Applied last so that `-0` keeps its sign and becomes -0.0.
  if (negative) number.float_value = -number.float_value;
  return number;
}

void Reader::skip_number() {
  bool negative = false;
  bool integral = false;
  // Checks the grammar only. No value is computed, so a skipped number cannot be reported as out
  // of range.
  scan_number(negative, integral);
}

void Reader::skip_string_body() {
  for (;;) {
    pos_ = string_run_end(input_, pos_);
    if (pos_ == input_.size()) fail_at_last(Syntax::eof_string);
    char c = input_[pos_++];
    if (c == '"') return;
    // A run ends at a quote, a backslash, a control character or the end of the input; the other
    // three are ruled out by now.
    if (c != '\\') fail_at_last(Syntax::control_character);
    if (pos_ == input_.size()) fail_at_last(Syntax::eof_string);
    char escape = input_[pos_++];
    if (escape == 'u') {
      // Only the four digits are checked. Surrogate halves are not paired here, since no text is
      // produced.
      read_hex4();
    } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
      fail_at_last(Syntax::invalid_escape);
    }
  }
}

// Skips one value without recursion: `open` holds the brackets and braces still open.
void Reader::skip_value() {
  // Holds one byte per open container, so depth costs a byte and no stack frame. For `[1,{"a":2}]`
  // it grows to `[`, then `[{`, and shrinks back to empty at the two closers, which ends the skip.
  std::string open;
  for (;;) {
    // One value, or the opening of a container.
    int c = peek_past_whitespace();
    switch (c) {
      case end_of_input:
        fail_at_next(Syntax::eof_value);
      case 'n':
        advance();
        expect_literal_rest("ull");
        break;
      case 't':
        advance();
        expect_literal_rest("rue");
        break;
      case 'f':
        advance();
        expect_literal_rest("alse");
        break;
      case '"':
        advance();
        skip_string_body();
        break;
      case '[':
      case '{': {
        advance();
        int next = peek_past_whitespace();
        // An empty container is already a complete value: it is never pushed, and the break leads
        // to the closing loop below.
        if (next == (c == '[' ? ']' : '}')) {
          advance();
          break;
        }
        if (next == end_of_input) fail_at_next(c == '[' ? Syntax::eof_list : Syntax::eof_object);
        open.push_back(static_cast<char>(c));
        // An object's key and colon are consumed here, so that the next turn of the outer loop
        // finds the cursor before a value, just as in an array.
        if (c == '{') skip_key_and_colon(false);
        continue;
      }
      default:
        if (c == '-' || is_digit(c)) {
          skip_number();
          break;
        }
        fail_at_next(Syntax::expected_value);
    }
    // After a complete value: close containers until one expects a further member.
    for (;;) {
      // Returns directly after the value; whitespace behind it is left for the caller.
      if (open.empty()) return;
      const bool in_array = open.back() == '[';
      int next = peek_past_whitespace();
      if (next == ',') {
        advance();
        // In an array the outer loop goes straight to a value, so `[1,]` fails here with `expected
        // value`, where next_element would report a trailing comma.
        if (!in_array) skip_key_and_colon(true);
        break;
      }
      if (next == (in_array ? ']' : '}')) {
        advance();
        open.pop_back();
        // The container just closed is itself a complete value of the one around it, so the same
        // checks run again one level up.
        continue;
      }
      if (next == end_of_input) fail_at_next(in_array ? Syntax::eof_list : Syntax::eof_object);
      fail_at_next(in_array ? Syntax::expected_list_comma_or_end : Syntax::expected_object_comma_or_end);
    }
  }
}

void Reader::skip_key_and_colon(bool after_comma) {
  int c = peek_past_whitespace();
  if (c == '"') {
    advance();
    skip_string_body();
    expect_colon();
    return;
  }
  // Makes the same distinction as next_member: an end after a comma is a missing value, an end
  // after the opening brace an unfinished object.
  if (c == end_of_input) fail_at_next(after_comma ? Syntax::eof_value : Syntax::eof_object);
  fail_at_next(Syntax::key_must_be_string);
}

// ---- structure --------------------------------------------------------------------------------

bool Reader::next_member(bool& first) {
  int c = peek_past_whitespace();
  // Tested before the comma rules, so it covers the empty object as well as the end after any
  // member. The brace stays unread for end_object.
  if (c == '}') return false;
  if (first) {
    if (c == end_of_input) fail_at_next(Syntax::eof_object);
    first = false;
  } else if (c == ',') {
    advance();
    c = peek_past_whitespace();
  } else {
    fail_at_next(c == end_of_input ? Syntax::eof_object : Syntax::expected_object_comma_or_end);
  }
  if (c == '"') {
    advance();
    return true;
  }
  // Only reachable after a comma, since a brace in any other place has already returned false
  // above.
  if (c == '}') fail_at_next(Syntax::trailing_comma);
  if (c == end_of_input) fail_at_next(Syntax::eof_value);
  fail_at_next(Syntax::key_must_be_string);
}

void Reader::expect_colon() {
  int c = peek_past_whitespace();
  if (c == ':') {
    advance();
    return;
  }
  fail_at_next(c == end_of_input ? Syntax::eof_object : Syntax::expected_colon);
}

void Reader::end_object() {
  int c = peek_past_whitespace();
  if (c == '}') {
    advance();
    return;
  }
  // After next_member has returned false the cursor is on the brace, so the faults from here on
  // concern callers that stop reading members earlier.
  if (c == ',') fail_at_next(Syntax::trailing_comma);
  fail_at_next(c == end_of_input ? Syntax::eof_object : Syntax::trailing_characters);
}

bool Reader::next_element(bool& first) {
  int c = peek_past_whitespace();
  if (c == end_of_input) fail_at_next(Syntax::eof_list);
  if (c == ']') return false;
  // The first element needs no comma. Whatever stands at the cursor, even a stray comma, is left
  // for the element's own read to judge.
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') fail_at_next(Syntax::expected_list_comma_or_end);
  advance();
  c = peek_past_whitespace();
  if (c == ']') fail_at_next(Syntax::trailing_comma);
  if (c == end_of_input) fail_at_next(Syntax::eof_value);
  return true;
}

void Reader::end_array() {
  int c = peek_past_whitespace();
  if (c == ']') {
    advance();
    return;
  }
  // Met when the caller wants fewer elements than the array holds: after two elements of `[1,2,3]`
  // the comma is consumed and the fault points at the 3.
  if (c == ',') {
    advance();
    fail_at_next(peek_past_whitespace() == ']' ? Syntax::trailing_comma : Syntax::trailing_characters);
  }
  fail_at_next(c == end_of_input ? Syntax::eof_list : Syntax::trailing_characters);
}

void Reader::fail_data_in_object(std::string message) {
  // Consuming the brace moves the reported position onto it. If something else follows, only the
  // whitespace before it is added.
  if (peek_past_whitespace() == '}') advance();
  fail_data(std::move(message));
}

void Reader::fail_data_in_array(std::string message) {
  int c = peek_past_whitespace();
  if (c == ']') {
    advance();
  } else if (c == ',') {
    advance();
    // Called only to move the cursor over the whitespace, which shifts the position that fail_data
    // reports; the byte it returns is not needed.
    peek_past_whitespace();
  }
  fail_data(std::move(message));
}

void Reader::expect_end_of_input() {
  if (peek_past_whitespace() != end_of_input) fail_at_next(Syntax::trailing_characters);
}

}  // namespace vantrel::json
