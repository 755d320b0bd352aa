#pragma once
// Codec<T>: how one C++ type is read from the pull reader and written to the writer. The engine
// brings codecs for the value types of the record tables:
//
//   C++ type                         JSON                         expected text in errors
//   std::string                      string                       "a string"
//   bool                             true / false                 "a boolean"
//   std::uint32_t, std::uint64_t,    integer in range             "u32", "u64", "i64", …
//     std::int64_t, other integers
//   double (float)                   any number                   "f64" ("f32")
//   DateTime                         RFC 3339 string              "an RFC 3339 formatted date and time string"
//   nlohmann::json                   any value, null included     (never fails on kind)
//   StringOrFloat                    number, numeric string, …    (never fails on kind)
//   std::optional<T>                 null (none) or T
//   std::vector<T>                   array of T                   "a sequence"
//   std::span<const T>               array of T (written only: a list not copied into a body)
//   std::map<std::string, T>         object with T values         "a map"
//   a record (json/record.hpp)       object or array form         "struct Name"
//   an enumeration (json/record.hpp) word or {"word": null}
//
// A type of your own that is neither a record nor an enumeration gets a specialisation:
//
//   template <> struct vantrel::json::Codec<MyType> {
//     static void read(Reader& in, MyType& out);         // throws through the Reader's fail_*
//     static void write(Writer& out, const MyType& value);
//   };

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/date_time.hpp"
#include "json/reader.hpp"
#include "json/string_or_float.hpp"
#include "json/writer.hpp"

namespace vantrel::json {

template <class T>
struct Codec;

namespace detail {

std::uint64_t read_unsigned(Reader& in, std::uint64_t max, std::string_view name);
std::int64_t read_signed(Reader& in, std::int64_t min, std::int64_t max, std::string_view name);
double read_float(Reader& in, std::string_view name);
void read_string(Reader& in, std::string& out);
bool read_bool(Reader& in);
DateTime read_date_time(Reader& in);
StringOrFloat read_string_or_float(Reader& in);
// Reads a null when one is next and says so; leaves anything else unread.
bool read_null(Reader& in);
// Reads the opening bracket of a list or brace of a map, or fails with `expected`.
void open_container(Reader& in, char bracket, std::string_view expected);

void read_json_value(Reader& in, nlohmann::json& out);
void write_json_value(Writer& out, const nlohmann::json& value);

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<T>) {
    switch (sizeof(T)) {
      case 1:
        return "i8";
      case 2:
        return "i16";
      case 4:
        return "i32";
      default:
        return "i64";
    }
  } else {
    switch (sizeof(T)) {
      case 1:
        return "u8";
      case 2:
        return "u16";
      case 4:
        return "u32";
      default:
        return "u64";
    }
  }
}

// Runs `read` and, when it fails, records `step` on the failure's path.
template <class Read>
void at_path_step(PathStep::Kind kind, std::string_view key, std::size_t index, Read&& read) {
  try {
    read();
  } catch (ReadFailure& failure) {
    failure.error.prepend_path(PathStep{kind, std::string(key), index});
    throw;
  }
}

}  // namespace detail

// For the few 64-bit counts whose errors name the pointer-width unsigned type ("usize"):
// json::required("items_stored", &R::items_stored).via<json::UsizeCodec>().
struct UsizeCodec {
  static void read(Reader& in, std::uint64_t& out) {
    out = detail::read_unsigned(in, std::numeric_limits<std::uint64_t>::max(), "usize");
  }
  static void write(Writer& out, std::uint64_t value) { out.unsigned_integer(value); }
};

template <>
struct Codec<std::string> {
  static void read(Reader& in, std::string& out) { detail::read_string(in, out); }
  static void write(Writer& out, const std::string& value) { out.string(value); }
};

template <>
struct Codec<bool> {
  static void read(Reader& in, bool& out) { out = detail::read_bool(in); }
  static void write(Writer& out, bool value) { out.boolean(value); }
};

template <class T>
requires std::integral<T> &&(!std::same_as<T, bool>)struct Codec<T> {
  // The expected text of errors; a field may name its integer differently (json/record.hpp).
  static void read(Reader& in, T& out, std::string_view name = detail::integer_name<T>()) {
    if constexpr (std::is_signed_v<T>) {
      out = static_cast<T>(detail::read_signed(in, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name));
    } else {
      out = static_cast<T>(detail::read_unsigned(in, std::numeric_limits<T>::max(), name));
    }
  }
  static void write(Writer& out, T value) {
    if constexpr (std::is_signed_v<T>) {
      out.signed_integer(value);
    } else {
      out.unsigned_integer(value);
    }
  }
};

template <std::floating_point T>
struct Codec<T> {
  static void read(Reader& in, T& out) { out = static_cast<T>(detail::read_float(in, sizeof(T) == 4 ? "f32" : "f64")); }
  static void write(Writer& out, T value) { out.floating(static_cast<double>(value)); }
};

template <>
struct Codec<DateTime> {
  static void read(Reader& in, DateTime& out) { out = detail::read_date_time(in); }
  static void write(Writer& out, const DateTime& value) { out.string(format_rfc3339(value)); }
};

template <>
struct Codec<StringOrFloat> {
  static void read(Reader& in, StringOrFloat& out) { out = detail::read_string_or_float(in); }
  static void write(Writer& out, const StringOrFloat& value) {
    if (value) {
      out.floating(*value);
    } else {
      out.null();
    }
  }
};

template <>
struct Codec<nlohmann::json> {
  static void read(Reader& in, nlohmann::json& out) { detail::read_json_value(in, out); }
  static void write(Writer& out, const nlohmann::json& value) { detail::write_json_value(out, value); }
};

template <class T>
struct Codec<std::optional<T>> {
  static void read(Reader& in, std::optional<T>& out) {
    if (detail::read_null(in)) {
      out.reset();
    } else {
      Codec<T>::read(in, out.emplace());
    }
  }
  static void write(Writer& out, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(out, *value);
    } else {
      out.null();
    }
  }
};

template <class T>
struct Codec<std::span<const T>> {
  static void write(Writer& out, std::span<const T> values) {
    out.begin_array();
    for (const T& element : values) Codec<T>::write(out, element);
    out.end_array();
  }
};

template <class T, class Allocator>
struct Codec<std::vector<T, Allocator>> {
  static void read(Reader& in, std::vector<T, Allocator>& out) {
    detail::open_container(in, '[', "a sequence");
    out.clear();
    bool first = true;
    while (in.next_element(first)) {
      const std::size_t index = out.size();
      if constexpr (std::is_same_v<T, bool>) {  // no references into a vector<bool>
        bool element = false;
        detail::at_path_step(PathStep::Kind::index, {}, index, [&] { Codec<bool>::read(in, element); });
        out.push_back(element);
      } else {
        T& element = out.emplace_back();
        detail::at_path_step(PathStep::Kind::index, {}, index, [&] { Codec<T>::read(in, element); });
      }
    }
    in.end_array();
    in.leave_nesting();
  }
  static void write(Writer& out, const std::vector<T, Allocator>& values) {
    out.begin_array();
    for (const T& value : values) Codec<T>::write(out, value);
    out.end_array();
  }
};

// A later member with the same key replaces the earlier one.
template <class T, class Compare, class Allocator>
struct Codec<std::map<std::string, T, Compare, Allocator>> {
  static void read(Reader& in, std::map<std::string, T, Compare, Allocator>& out) {
    detail::open_container(in, '{', "a map");
    out.clear();
    bool first = true;
    std::string key;
    while (in.next_member(first)) {
      in.read_string_body(key);
      in.expect_colon();
      T value{};
      detail::at_path_step(PathStep::Kind::key, key, 0, [&] { Codec<T>::read(in, value); });
      out.insert_or_assign(key, std::move(value));
    }
    in.end_object();
    in.leave_nesting();
  }
  static void write(Writer& out, const std::map<std::string, T, Compare, Allocator>& values) {
    out.begin_object();
    for (const auto& [key, value] : values) {
      out.key(key);
      Codec<T>::write(out, value);
    }
    out.end_object();
  }
};

}  // namespace vantrel::json
