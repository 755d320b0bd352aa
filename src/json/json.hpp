#pragma once
// The strict record reader and writer. Every service answer, request body, hook body, agent
// answer, fixture and local state file goes through here: a record is declared once and read
// (with exact error texts and positions) and written from that one declaration.
//
// ---- Declaring a record ------------------------------------------------------------------------
//
//   #include "json/json.hpp"
//   namespace vantrel::types::api {
//   namespace json = vantrel::json;
//
//   enum class Visibility { Private, Team, Public };
//   constexpr auto describe(json::Tag<Visibility>) {
//     return json::enumeration(json::word(Visibility::Private, "private"),
//                              json::word(Visibility::Team, "team"),
//                              json::word(Visibility::Public, "public"));
//   }
//
//   struct Example {
//     std::string id;                                  // required
//     std::optional<std::string> title;                // optional: absent or null → none
//     std::uint32_t turns = 0;                         // defaulted to 0
//     std::string status;                              // defaulted to "pending"
//     json::StringOrFloat cost;                        // flexible number, key also "total_cost"
//     std::vector<std::string> tags;                   // list, empty when absent
//     std::map<std::string, std::uint64_t> tokens;     // map
//     std::optional<Visibility> visibility;            // enumeration
//     std::optional<json::DateTime> created_at;        // RFC 3339 date-time, in UTC
//     nlohmann::json metadata;                         // any JSON value, null included
//   };
//   constexpr auto describe(json::Tag<Example>) {
//     using R = Example;
//     return json::record("Example",
//         json::required("id", &R::id),
//         json::optional("title", &R::title),
//         json::defaulted("turns", &R::turns),
//         json::defaulted("status", &R::status, "pending"),
//         json::optional("cost", &R::cost).alias("total_cost"),
//         json::defaulted("tags", &R::tags),
//         json::defaulted("tokens", &R::tokens),
//         json::optional("visibility", &R::visibility).element_required(),
//         json::optional("created_at", &R::created_at),
//         json::required("metadata", &R::metadata));
//   }
//   }  // namespace vantrel::types::api
//
// `describe` sits next to the struct, in its namespace; the engine finds it by the type. The
// field helpers and modifiers are listed in json/record.hpp; the value types in json/codec.hpp.
// Nested records, lists of records and std::optional<Record> work by their types alone.
//
// ---- Reading and writing ------------------------------------------------------------------------
//
//   json::ReadResult<ApiResponse<std::vector<Example>>> answer =
//       json::read_text<ApiResponse<std::vector<Example>>>(body);     // or read_bytes(body)
//   if (!answer) return fail(answer.error().to_string());  // "missing field `id` at line 1 column 9"
//   for (const Example& example : answer->data) …
//
//   std::string body = json::write_compact(request);   // {"id":"a","title":null,…}
//   std::string shown = json::write_pretty(record);    // two spaces per level
//
// read_text and read_bytes both check every string they read for valid UTF-8 ("invalid unicode
// code point"), so nothing invalid is let in to be written out again; the writer replaces any
// invalid sequence a string holds (U+FFFD), so nothing invalid is written either. Both consume
// the whole input: only whitespace may follow the value ("trailing characters"), unless
// ReadOptions::stop_after_value is set. read_value reads a record out of an already parsed
// nlohmann::json (errors then carry no position).

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "json/read_error.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace vantrel::json {

struct ReadOptions {
  // Stop after the first value and ignore what follows it (the hook endpoint's body reading).
  bool stop_after_value = false;
};

namespace detail {

template <class T>
ReadResult<T> read_from(std::string_view input, Source source, ReadOptions options) {
  Reader in(input, source);
  try {
    T value{};
    Codec<T>::read(in, value);
    if (!options.stop_after_value) in.expect_end_of_input();
    return ReadResult<T>(std::move(value));
  } catch (ReadFailure& failure) {
    return ReadResult<T>(std::move(failure.error));
  }
}

// The compact text of a parsed value, keys in byte order, for reading it again as a record.
std::string text_of_parsed_value(const nlohmann::json& value);
// The generic value of text this engine wrote.
nlohmann::json value_of_compact_text(const std::string& text);

}  // namespace detail

template <class T>
ReadResult<T> read_text(std::string_view text, ReadOptions options = {}) {
  return detail::read_from<T>(text, Source::text, options);
}

template <class T>
ReadResult<T> read_bytes(std::string_view bytes, ReadOptions options = {}) {
  return detail::read_from<T>(bytes, Source::bytes, options);
}

template <class T>
ReadResult<T> read_bytes(std::span<const std::uint8_t> bytes, ReadOptions options = {}) {
  return read_bytes<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

// Reads T out of a value that was parsed before. Members are visited in key order (the first
// faulty one in that order is reported), a record array longer than the record fails with
// "invalid length {n}, expected fewer elements in array", and errors carry no position. The
// nesting limit is the same as for text.
template <class T>
ReadResult<T> read_value(const nlohmann::json& value) {
  return detail::read_from<T>(detail::text_of_parsed_value(value), Source::parsed_value, {});
}

// The readers of a bare list of strings.
inline ReadResult<std::vector<std::string>> read_string_list_text(std::string_view text) {
  return read_text<std::vector<std::string>>(text);
}
inline ReadResult<std::vector<std::string>> read_string_list_bytes(std::string_view bytes) {
  return read_bytes<std::vector<std::string>>(bytes);
}

template <class T>
std::string write(const T& value, Layout layout, FloatForm floats = FloatForm::shortest,
                  RecordKeys keys = RecordKeys::declared) {
  Writer out(layout, floats, keys);
  Codec<T>::write(out, value);
  return out.take();
}

// No white space at all; records in declared order, generic values with their keys sorted.
template <class T>
std::string write_compact(const T& value) {
  return write(value, Layout::compact);
}

// Two spaces per level, a line feed before each member and element, no final line feed.
template <class T>
std::string write_pretty(const T& value) {
  return write(value, Layout::pretty);
}

// The record as a generic JSON value (objects keyed in byte order), for callers that assemble
// documents out of records.
template <class T, class Json = nlohmann::json>  // Json: deferred so that only callers need the full header
Json to_value(const T& value) {
  return detail::value_of_compact_text(write_compact(value));
}

}  // namespace vantrel::json
