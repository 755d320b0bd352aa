#pragma once
// The JSON writer: compact (no white space at all) or pretty (two spaces per level, a line feed
// before every member and element, ": " after keys, no line feed after the outermost value).
// Values are written in the order the caller gives them; records give their declared order.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::json {

enum class Layout { compact, pretty };

class Writer {
 public:
  explicit Writer(Layout layout) : layout_(layout) {}

  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  // Shortest round-trip form; null when not finite.
  void floating(double value);
  void string(std::string_view text);

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool is_array;
    bool has_items;
  };
  void before_value();
  void new_line_and_indent(std::size_t depth);

  Layout layout_;
  std::string out_;
  std::vector<Level> levels_;
};

// Appends `text` as a JSON string: quotes and backslashes escaped, control characters as \b, \t,
// \n, \f, \r or \u00xx (lower-case hex), everything else as its UTF-8 bytes. Each invalid UTF-8
// sequence is written as U+FFFD (one per maximal invalid part), so the output is always valid.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vantrel::json
