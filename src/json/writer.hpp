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

// How a floating-point number is written (a value that is not finite is null in both):
//   shortest         the shortest digits that read back the same, positional from 0.00001 up to
//                    (not including) 10^16, else 1e16, 2.5e-7 (json/float_text.hpp)
//   signed_exponent  positional from 0.0001 up to (not including) 10^15, else an exponent with a
//                    sign and at least two digits: 1e+15, 1e-05, 2.5e-07. The telemetry batch,
//                    the gateway's usage records and the `sessions report --json` document are
//                    written this way, as their readers have always received them.
// A whole number keeps ".0" in both (3.0).
enum class FloatForm { shortest, signed_exponent };

// The order in which a record's keys are written: as its descriptor declares them (every body
// and stored file), or in byte order (the gateway's usage records and the `sessions report
// --json` document, whose keys have always been sorted). Generic values (nlohmann::json) are
// always written in byte order.
enum class RecordKeys { declared, byte_order };

class Writer {
 public:
  explicit Writer(Layout layout, FloatForm floats = FloatForm::shortest, RecordKeys keys = RecordKeys::declared)
      : layout_(layout), floats_(floats), keys_(keys) {}

  RecordKeys record_keys() const { return keys_; }

  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  // In the writer's FloatForm; null when not finite.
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
  FloatForm floats_;
  RecordKeys keys_;
  std::string out_;
  std::vector<Level> levels_;
};

// Appends `text` as a JSON string: quotes and backslashes escaped, control characters as \b, \t,
// \n, \f, \r or \u00xx (lower-case hex), everything else as its UTF-8 bytes. Each invalid UTF-8
// sequence is written as U+FFFD (one per maximal invalid part), so the output is always valid.
void append_json_string(std::string& out, std::string_view text);

}  // namespace vantrel::json
