// Fuzzes the strict record reader. Besides finding crashes and sanitizer reports, it checks that
// whatever the reader accepts, the writer writes as valid UTF-8 in a form the reader accepts
// again, unchanged, and that every error line is valid UTF-8 too.

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "text/utf8.hpp"
#include "types/api/api_error.hpp"
#include "types/api/api_response.hpp"
#include "types/resources/enumerations.hpp"

namespace fuzz {

namespace json = vantrel::json;
namespace resources = vantrel::types::resources;

struct Inner {
  std::uint32_t count = 0;
  std::optional<std::int64_t> delta;
};

constexpr auto describe(json::Tag<Inner>) {
  return json::record("Inner", json::required("count", &Inner::count), json::optional("delta", &Inner::delta));
}

struct Record {
  std::string id;
  std::optional<std::string> title;
  std::uint64_t stored = 0;
  json::StringOrFloat cost;
  std::optional<json::DateTime> at;
  std::optional<resources::ResourceType> type;
  std::vector<Inner> items;
  std::map<std::string, double> scores;
  std::optional<Inner> inner;
  nlohmann::json extra;
  bool flag = false;
};

constexpr auto describe(json::Tag<Record>) {
  using R = Record;
  return json::record("Record", json::required("id", &R::id), json::optional("title", &R::title).element_required(),
                      json::defaulted("stored", &R::stored).via<json::UsizeCodec>(),
                      json::optional("cost", &R::cost).alias("total_cost"), json::optional("at", &R::at),
                      json::optional("type", &R::type), json::defaulted("items", &R::items),
                      json::defaulted("scores", &R::scores), json::optional("inner", &R::inner),
                      json::defaulted("extra", &R::extra), json::defaulted("flag", &R::flag, true));
}

template <class T>
using Read = json::ReadResult<T> (*)(std::string_view, json::ReadOptions);

// Reads `input`; when it reads, what is written must read again and write the same.
template <class T>
void check_round_trip(std::string_view input, Read<T> read) {
  json::ReadResult<T> first = read(input, {});
  if (!first) {
    if (!vantrel::text::is_valid_utf8(first.error().to_string())) __builtin_trap();
    (void)first.error().path_text();
    return;
  }
  for (json::Layout layout : {json::Layout::compact, json::Layout::pretty}) {
    std::string written = json::write(*first, layout);
    if (!vantrel::text::is_valid_utf8(written)) __builtin_trap();
    json::ReadResult<T> second = read(written, {});
    if (!second) __builtin_trap();
    if (json::write(*second, layout) != written) __builtin_trap();
  }
}

template <class T>
void check_both_sources(std::string_view input) {
  check_round_trip<T>(input, &json::read_bytes<T>);
  check_round_trip<T>(input, &json::read_text<T>);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  namespace resources = types::resources;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  fuzz::check_both_sources<nlohmann::json>(input);
  fuzz::check_both_sources<fuzz::Record>(input);
  fuzz::check_both_sources<types::api::ApiResponse<std::vector<fuzz::Record>>>(input);
  fuzz::check_both_sources<types::api::ApiError>(input);
  fuzz::check_both_sources<std::vector<resources::OwnershipMode>>(input);
  fuzz::check_both_sources<json::StringOrFloat>(input);

  // A document that reads as a generic value also goes through the parsed-value reader.
  if (auto value = json::read_bytes<nlohmann::json>(input)) {
    (void)json::read_value<fuzz::Record>(*value);
    (void)json::read_value<std::vector<resources::ResourceType>>(*value);
  }

  // The text-level helpers take any text.
  json::DateTimeParse parsed = json::parse_rfc3339(input);
  if (parsed.ok()) {
    json::DateTimeParse again = json::parse_rfc3339(json::format_rfc3339(parsed.value));
    if (!again.ok() || again.value != parsed.value) __builtin_trap();
  }
  (void)json::spelled_number_value(input);
  return 0;
}
