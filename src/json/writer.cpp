/*
 * Builds JSON text in one string as the caller walks its data. A stack of open arrays and objects
 * records whether each already holds something, which decides commas and line breaks. Array
 * elements get their separator from the value calls, object members from the key call, so each
 * member needs its key first, then one value. Each begin must be matched by its own end.
 */
#include "json/writer.hpp"

#include <charconv>

#include "json/float_text.hpp"
#include "text/utf8.hpp"

namespace vantrel::json {

void append_json_string(std::string& out, std::string_view text) {
  // Text that never passed the reader (a path, a process's output, a value built in code) may
  // hold invalid UTF-8; written as it is, it would make the whole document invalid JSON.
  if (!text::is_valid_utf8(text)) {
    // The decoded copy has its invalid parts replaced, so the second call passes the check and
    // does not recurse again.
    append_json_string(out, text::decode_utf8_lossy(text));
    return;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Unescaped bytes are copied in runs: for a"b this appends a, the escape follows, and b is
    // added after the loop.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void Writer::new_line_and_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// Inside an array every value is an element: separate it from the one before.
void Writer::before_value() {
  // At the top level there is nothing to separate, and in an object the key has already written
  // the comma.
  if (levels_.empty() || !levels_.back().is_array) return;
  Level& level = levels_.back();
  if (level.has_items) out_ += ',';
  level.has_items = true;
  if (layout_ == Layout::pretty) new_line_and_indent(levels_.size());
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  // The longest 64-bit values take 20 characters, sign included, so the conversion always fits and
  // `ec` needs no check.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void Writer::signed_integer(std::int64_t value) {
  before_value();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void Writer::floating(double value) {
  before_value();
  if (floats_ == FloatForm::signed_exponent) {
    append_float_signed_exponent(out_, value);
  } else {
    append_float_json(out_, value);
  }
}

void Writer::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  // Pushed after before_value, so the comma is judged by the enclosing level and not by this new,
  // empty one.
  levels_.push_back({false, false});
}

void Writer::key(std::string_view name) {
  Level& level = levels_.back();
  if (level.has_items) out_ += ',';
  level.has_items = true;
  if (layout_ == Layout::pretty) new_line_and_indent(levels_.size());
  append_json_string(out_, name);
  out_ += layout_ == Layout::pretty ? ": " : ":";
}

void Writer::end_object() {
  bool had_items = levels_.back().has_items;
  // Popped before indenting, so the closing brace lines up with the enclosing level; an empty
  // object stays "{}" in the pretty layout too.
  levels_.pop_back();
  if (had_items && layout_ == Layout::pretty) new_line_and_indent(levels_.size());
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({true, false});
}

void Writer::end_array() {
  bool had_items = levels_.back().has_items;
  levels_.pop_back();
  if (had_items && layout_ == Layout::pretty) new_line_and_indent(levels_.size());
  out_ += ']';
}

}  // namespace vantrel::json
