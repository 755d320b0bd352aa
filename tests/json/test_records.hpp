#pragma once
// Small records that exercise every kind of field the engine supports.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace vantrel::testing {}

namespace vantrel::json::testing {

// The program's test rig (tests/support, namespace vantrel::testing) answers to testing:: here
// too, so that a test names both alike whichever of them its unit declares first.
using namespace ::vantrel::testing;

enum class Colour { Red, Green, Blue };

constexpr auto describe(Tag<Colour>) {
  return enumeration(word(Colour::Red, "red"), word(Colour::Green, "green"), word(Colour::Blue, "blue"));
}

enum class Switch { On, Off };

constexpr auto describe(Tag<Switch>) {
  return enumeration(word(Switch::On, "on"), word(Switch::Off, "off"));
}

struct Point {
  std::uint32_t x = 0;
  std::optional<std::int64_t> y;
};

constexpr auto describe(Tag<Point>) {
  return record("Point", required("x", &Point::x), optional("y", &Point::y));
}

// One field of every kind.
struct Sample {
  std::string id;
  std::optional<std::string> title;
  std::uint32_t turns = 0;
  std::string status;
  StringOrFloat cost;
  std::vector<std::string> tags;
  std::map<std::string, std::uint64_t> tokens;
  std::optional<Colour> colour;
  std::optional<DateTime> created_at;
  nlohmann::json metadata;
  std::optional<Point> point;
  std::vector<Point> points;
  double ratio = 0;
  bool flag = false;
};

constexpr auto describe(Tag<Sample>) {
  using R = Sample;
  return record("Sample", required("id", &R::id), optional("title", &R::title), defaulted("turns", &R::turns),
                defaulted("status", &R::status, "pending"), optional("cost", &R::cost).alias("total_cost"),
                defaulted("tags", &R::tags), defaulted("tokens", &R::tokens), optional("colour", &R::colour),
                optional("created_at", &R::created_at), defaulted("metadata", &R::metadata),
                optional("point", &R::point), defaulted("points", &R::points), defaulted("ratio", &R::ratio),
                defaulted("flag", &R::flag));
}

// Every presence in the array form.
struct Row {
  std::string name;
  std::optional<std::string> note;
  std::optional<std::uint32_t> count;
  std::uint32_t weight = 0;
};

constexpr auto describe(Tag<Row>) {
  using R = Row;
  return record("Row", required("name", &R::name), optional("note", &R::note),
                optional("count", &R::count).element_required(), defaulted("weight", &R::weight, 7));
}

// A required field after an optional one, for the array form.
struct Labelled {
  std::string id;
  std::optional<std::string> label;
  std::string kind;
};

constexpr auto describe(Tag<Labelled>) {
  using R = Labelled;
  return record("Labelled", required("id", &R::id), optional("label", &R::label), required("kind", &R::kind));
}

struct Single {
  nlohmann::json value;
};

constexpr auto describe(Tag<Single>) {
  return record("Single", required("value", &Single::value));
}

struct Counter {
  std::uint64_t stored = 0;
  std::optional<std::uint64_t> extra;
};

constexpr auto describe(Tag<Counter>) {
  return record("Counter", required("stored", &Counter::stored).via<UsizeCodec>(),
                optional("extra", &Counter::extra).via<UsizeCodec>());
}

// A request body: absent values are left out.
struct Body {
  std::string access_level;
  std::optional<std::string> visibility;
  std::optional<double> cost;
  std::vector<std::string> labels;
};

constexpr auto describe(Tag<Body>) {
  using R = Body;
  return record("Body", required("access_level", &R::access_level), optional("visibility", &R::visibility),
                optional("cost", &R::cost), defaulted("labels", &R::labels).omit_if_empty())
      .omit_absent();
}

// The error line of reading `text` as T, or "ok".
template <class T>
std::string text_error(std::string_view text) {
  auto result = read_text<T>(text);
  return result ? "ok" : result.error().to_string();
}

template <class T>
std::string bytes_error(std::string_view bytes) {
  auto result = read_bytes<T>(bytes);
  return result ? "ok" : result.error().to_string();
}

}  // namespace vantrel::json::testing
