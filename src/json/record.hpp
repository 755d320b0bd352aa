#pragma once
// Record and enumeration descriptors: a record is a plain struct plus one `describe` function that
// lists its fields; the reader and the writer both walk that list. See json/json.hpp for a
// complete example.
//
// Fields, in declaration order (which is also the order of the array form and of writing):
//
//   json::required("key", &R::member)          absent key: "missing field `key`"; array form:
//                                              "invalid length {i}, expected struct R with N elements"
//   json::optional("key", &R::member)          member is std::optional<…> or StringOrFloat; an
//                                              absent key, a left-off element and null give none
//   json::defaulted("key", &R::member)         absent key or left-off element: the member's own
//                                              empty value (0, false, "", empty list, null, none)
//   json::defaulted("key", &R::member, value)  …: `value` (a literal: number, text, enumerator)
//
// Modifiers, chained on a field:
//
//   .alias("other_key")        a further key for the same field (errors name the primary key)
//   .element_required()        optional field whose element the array form must still hold
//   .omit_if_absent()          writing: leave the key out when the value is none (default: null)
//   .omit_if_empty()           writing: leave the key out when the list or map is empty
//   .via<Codec>()              read and write the value with another codec (json::UsizeCodec)
//
// On the record: json::record("Name", fields…).omit_absent() leaves out every absent optional
// value when writing (request bodies); without it they are written as null (local records).
//
// An enumeration lists its words in declaration order (the order of the unknown-variant error):
//
//   constexpr auto describe(json::Tag<OwnerType>) {
//     return json::enumeration(json::word(OwnerType::Platform, "platform"), …);
//   }
//
// A value reads from the word as a JSON string, or from an object whose only key is the word and
// whose value is null; it is written as the word.

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.hpp"

namespace vantrel::json {

// The argument through which `describe` is found for a type (by argument-dependent lookup, so
// `describe` is declared next to the type, in the type's own namespace).
template <class T>
struct Tag {};

enum class Presence : std::uint8_t { required, optional, defaulted };

// The default of a defaulted field without an explicit value: the member value-initialised.
struct ValueInitialised {};
// Marks a field that uses the Codec of its own member type.
struct MemberCodec {};

template <class T>
inline constexpr bool is_std_optional = false;
template <class T>
inline constexpr bool is_std_optional<std::optional<T>> = true;

// Member types that can hold "none".
template <class M>
concept Nullable = is_std_optional<M> || std::same_as<M, StringOrFloat>;

template <class Record, class Member, class Default = ValueInitialised, class ValueCodec = MemberCodec>
struct Field {
  using record_type = Record;
  using member_type = Member;
  using default_type = Default;
  using value_codec = ValueCodec;

  std::string_view key;
  Member Record::*member;
  Presence presence;
  Default default_value{};
  std::array<std::string_view, 2> aliases{};
  std::size_t alias_count = 0;
  bool element_must_be_present = false;
  bool omit_when_absent = false;
  bool omit_when_empty = false;

  constexpr Field alias(std::string_view other_key) const {
    Field copy = *this;
    copy.aliases.at(copy.alias_count++) = other_key;  // at most two aliases
    return copy;
  }
  constexpr Field element_required() const {
    Field copy = *this;
    copy.element_must_be_present = true;
    return copy;
  }
  constexpr Field omit_if_absent() const {
    Field copy = *this;
    copy.omit_when_absent = true;
    return copy;
  }
  constexpr Field omit_if_empty() const {
    Field copy = *this;
    copy.omit_when_empty = true;
    return copy;
  }
  // Reads and writes the value (for an optional member: the value inside) with `Codec`, a type
  // with static read(Reader&, V&) and write(Writer&, const V&).
  template <class Codec>
  constexpr Field<Record, Member, Default, Codec> via() const {
    return {key,
            member,
            presence,
            default_value,
            aliases,
            alias_count,
            element_must_be_present,
            omit_when_absent,
            omit_when_empty};
  }

  constexpr bool matches(std::string_view candidate) const {
    if (candidate == key) return true;
    for (std::size_t i = 0; i < alias_count; ++i) {
      if (candidate == aliases[i]) return true;
    }
    return false;
  }
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::required};
}

template <class R, class M>
requires Nullable<M>
constexpr Field<R, M> optional(std::string_view key, M R::*member) {
  return {key, member, Presence::optional};
}

template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, Presence::defaulted};
}

template <class R, class M, class D>
constexpr Field<R, M, D> defaulted(std::string_view key, M R::*member, D value) {
  return {key, member, Presence::defaulted, value};
}

template <class R, class... Fields>
struct RecordDescriptor {
  using record_type = R;
  static constexpr std::size_t field_count = sizeof...(Fields);

  std::string_view name;
  std::tuple<Fields...> fields;
  bool omit_absent_values = false;

  constexpr RecordDescriptor omit_absent() const {
    RecordDescriptor copy = *this;
    copy.omit_absent_values = true;
    return copy;
  }
};

namespace detail {

// A key (primary or alias) may name one field only. Descriptors are evaluated at compile time,
// so a repeated key stops the build here.
template <class... Fields>
constexpr void check_keys_are_distinct(const Fields&... fields) {
  std::array<std::string_view, sizeof...(Fields) * 3> seen{};
  std::size_t count = 0;
  auto add = [&](std::string_view key) {
    for (std::size_t i = 0; i < count; ++i) {
      if (seen[i] == key) throw std::logic_error("two fields of a record answer to the same key");
    }
    seen[count++] = key;
  };
  auto add_field = [&](const auto& field) {
    add(field.key);
    for (std::size_t i = 0; i < field.alias_count; ++i) add(field.aliases[i]);
  };
  (add_field(fields), ...);
}

}  // namespace detail

template <class First, class... Rest>
constexpr auto record(std::string_view name, First first, Rest... rest) {
  using R = typename First::record_type;
  static_assert((std::is_same_v<R, typename Rest::record_type> && ...),
                "every field of a record must point into the same struct");
  detail::check_keys_are_distinct(first, rest...);
  return RecordDescriptor<R, First, Rest...>{name, {first, rest...}};
}

// A record without fields (it still refuses values that are not objects or arrays).
template <class R>
constexpr auto empty_record(std::string_view name) {
  return RecordDescriptor<R>{name, {}};
}

template <class E>
struct Word {
  E value;
  std::string_view text;
};

template <class E>
constexpr Word<E> word(E value, std::string_view text) {
  return {value, text};
}

template <class E, std::size_t N>
struct EnumerationDescriptor {
  using enum_type = E;
  std::array<Word<E>, N> words;
};

template <class E, class... More>
constexpr auto enumeration(Word<E> first, More... more) {
  return EnumerationDescriptor<E, 1 + sizeof...(More)>{{first, more...}};
}

// ---- finding descriptors ------------------------------------------------------------------------

template <class D>
inline constexpr bool is_record_descriptor = false;
template <class R, class... F>
inline constexpr bool is_record_descriptor<RecordDescriptor<R, F...>> = true;

template <class D>
inline constexpr bool is_enumeration_descriptor = false;
template <class E, std::size_t N>
inline constexpr bool is_enumeration_descriptor<EnumerationDescriptor<E, N>> = true;

template <class T>
concept Described = requires {
  describe(Tag<T>{});
};

template <class T>
concept Record = Described<T> && is_record_descriptor<decltype(describe(Tag<T>{}))>;

template <class T>
concept Enumeration = Described<T> && std::is_enum_v<T> && is_enumeration_descriptor<decltype(describe(Tag<T>{}))>;

template <Described T>
inline constexpr auto descriptor_of = describe(Tag<T>{});

// The record's name, as errors show it after "struct ".
template <Record T>
constexpr std::string_view record_name() {
  return descriptor_of<T>.name;
}

// ---- enumerations -------------------------------------------------------------------------------

namespace detail {

template <Enumeration E>
inline constexpr auto word_texts = [] {
  constexpr auto& words = descriptor_of<E>.words;
  std::array<std::string_view, words.size()> texts{};
  for (std::size_t i = 0; i < words.size(); ++i) texts[i] = words[i].text;
  return texts;
}();

// The index of the word read (string form or one-key object form).
std::size_t read_word(Reader& in, std::span<const std::string_view> words);
// "unknown variant `{}`, expected one of `a`, `b`, `c`".
std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> words);

}  // namespace detail

// Every word of an enumeration, in declaration order (as help texts and errors list them).
template <Enumeration E>
constexpr const auto& words_of() {
  return detail::word_texts<E>;
}

// The JSON word of an enumerator (also its text in messages, keys and query strings).
template <Enumeration E>
constexpr std::string_view word_of(E value) {
  for (const auto& word : descriptor_of<E>.words) {
    if (word.value == value) return word.text;
  }
  return {};
}

// The enumerator whose word is exactly `text`.
template <Enumeration E>
constexpr std::optional<E> enumerator_of(std::string_view text) {
  for (const auto& word : descriptor_of<E>.words) {
    if (word.text == text) return word.value;
  }
  return std::nullopt;
}

template <Enumeration E>
struct Codec<E> {
  static void read(Reader& in, E& out) {
    out = descriptor_of<E>.words[detail::read_word(in, detail::word_texts<E>)].value;
  }
  static void write(Writer& out, E value) { out.string(word_of(value)); }
};

// ---- records ------------------------------------------------------------------------------------

namespace detail {

template <class F, class M>
void read_field_value(Reader& in, M& member) {
  using C = typename F::value_codec;
  if constexpr (std::is_same_v<C, MemberCodec>) {
    Codec<M>::read(in, member);
  } else if constexpr (is_std_optional<M>) {
    if (read_null(in)) {
      member.reset();
    } else {
      C::read(in, member.emplace());
    }
  } else {
    C::read(in, member);
  }
}

template <class F, class M>
void write_field_value(Writer& out, const M& member) {
  using C = typename F::value_codec;
  if constexpr (std::is_same_v<C, MemberCodec>) {
    Codec<M>::write(out, member);
  } else if constexpr (is_std_optional<M>) {
    if (member) {
      C::write(out, *member);
    } else {
      out.null();
    }
  } else {
    C::write(out, member);
  }
}

// A field whose key or element is absent takes its default, or none.
template <class F, class R>
void assign_absent(const F& field, R& out) {
  auto& member = out.*field.member;
  if constexpr (std::is_same_v<typename F::default_type, ValueInitialised>) {
    member = typename F::member_type{};
  } else {
    member = field.default_value;
  }
}

template <class M>
bool is_absent(const M& member) {
  if constexpr (Nullable<M>) {
    return !member.has_value();
  } else {
    return false;
  }
}

template <class M>
bool is_empty(const M& member) {
  if constexpr (is_std_optional<M>) {
    return !member || is_empty(*member);
  } else if constexpr (requires { member.empty(); }) {
    return member.empty();
  } else {
    return false;
  }
}

std::string invalid_length_message(std::size_t position, std::string_view record_name, std::size_t field_count);
// Reading a parsed value: an array longer than the record fails with its whole length.
void fail_if_elements_remain(Reader& in, bool& first, std::size_t fields_read);

template <class R, class Desc, std::size_t... I>
void read_object_form(Reader& in, R& out, const Desc& desc, std::index_sequence<I...>) {
  std::array<bool, Desc::field_count> seen{};
  std::string key_scratch;
  bool first = true;
  while (in.next_member(first)) {
    std::string_view key = in.read_key_body(key_scratch);
    auto read_if_named = [&](auto index) {
      constexpr std::size_t i = decltype(index)::value;
      const auto& field = std::get<i>(desc.fields);
      if (!field.matches(key)) return false;
      if (seen[i]) in.fail_data_in_object(fmt::format("duplicate field `{}`", field.key));
      in.expect_colon();
      using F = std::remove_cvref_t<decltype(field)>;
      at_path_step(PathStep::Kind::key, field.key, 0, [&] { read_field_value<F>(in, out.*field.member); });
      seen[i] = true;
      return true;
    };
    if ((read_if_named(std::integral_constant<std::size_t, I>{}) || ...)) continue;
    // No field has this key: its value is read and dropped. (The key stays valid meanwhile: it
    // points into the input or into key_scratch, which skipping does not touch.)
    in.expect_colon();
    at_path_step(PathStep::Kind::key, key, 0, [&] { in.skip_value(); });
  }
  in.end_object();
  auto settle = [&](auto index) {
    constexpr std::size_t i = decltype(index)::value;
    if (seen[i]) return;
    const auto& field = std::get<i>(desc.fields);
    if (field.presence == Presence::required) in.fail_data(fmt::format("missing field `{}`", field.key));
    assign_absent(field, out);
  };
  (settle(std::integral_constant<std::size_t, I>{}), ...);
}

template <class R, class Desc, std::size_t... I>
void read_array_form(Reader& in, R& out, const Desc& desc, std::index_sequence<I...>) {
  bool first = true;
  bool ended = false;
  auto read_element = [&](auto index) {
    constexpr std::size_t i = decltype(index)::value;
    const auto& field = std::get<i>(desc.fields);
    if (!ended && in.next_element(first)) {
      using F = std::remove_cvref_t<decltype(field)>;
      at_path_step(PathStep::Kind::index, {}, i, [&] { read_field_value<F>(in, out.*field.member); });
      return;
    }
    ended = true;
    bool must_be_present =
        field.presence == Presence::required || (field.presence == Presence::optional && field.element_must_be_present);
    if (must_be_present) {
      in.fail_data_in_array(invalid_length_message(i, desc.name, Desc::field_count));
    }
    assign_absent(field, out);
  };
  (read_element(std::integral_constant<std::size_t, I>{}), ...);
  if (!ended && in.source() == Source::parsed_value) fail_if_elements_remain(in, first, Desc::field_count);
  in.end_array();
}

template <class R, class Desc, class F>
void write_record_field(Writer& out, const R& value, const Desc& desc, const F& field) {
  const auto& member = value.*field.member;
  if ((field.omit_when_absent || desc.omit_absent_values) && is_absent(member)) return;
  if (field.omit_when_empty && is_empty(member)) return;
  out.key(field.key);
  write_field_value<F>(out, member);
}

template <class R, class Desc, std::size_t... I>
void write_record(Writer& out, const R& value, const Desc& desc, std::index_sequence<I...>) {
  out.begin_object();
  (write_record_field(out, value, desc, std::get<I>(desc.fields)), ...);
  out.end_object();
}

// The field indices with their primary keys in byte order.
template <class Desc, std::size_t... I>
constexpr std::array<std::size_t, sizeof...(I)> fields_in_key_order(const Desc& desc, std::index_sequence<I...>) {
  std::array<std::string_view, sizeof...(I)> keys{std::get<I>(desc.fields).key...};
  std::array<std::size_t, sizeof...(I)> order{I...};
  for (std::size_t i = 1; i < order.size(); ++i) {
    for (std::size_t j = i; j > 0 && keys[order[j]] < keys[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
  }
  return order;
}

template <class R, class Desc, std::size_t N, std::size_t... I>
void write_record_in_order(Writer& out, const R& value, const Desc& desc, const std::array<std::size_t, N>& order,
                           std::index_sequence<I...>) {
  out.begin_object();
  for (std::size_t position : order) {
    static_cast<void>(
        ((position == I && (write_record_field(out, value, desc, std::get<I>(desc.fields)), true)) || ...));
  }
  out.end_object();
}

}  // namespace detail

template <Record T>
struct Codec<T> {
  static void read(Reader& in, T& out) {
    constexpr auto& desc = descriptor_of<T>;
    constexpr auto fields = std::make_index_sequence<std::remove_cvref_t<decltype(desc)>::field_count>{};
    int c = in.peek_past_whitespace();
    if (c == '{' || c == '[') {
      in.enter_nesting();
      in.advance();
      if (c == '{') {
        detail::read_object_form(in, out, desc, fields);
      } else {
        detail::read_array_form(in, out, desc, fields);
      }
      in.leave_nesting();
      return;
    }
    if (c == Reader::end_of_input) in.fail_at_next(Syntax::eof_value);
    in.fail_invalid_type(fmt::format("struct {}", desc.name));
  }

  static void write(Writer& out, const T& value) {
    constexpr auto& desc = descriptor_of<T>;
    constexpr auto fields = std::make_index_sequence<std::remove_cvref_t<decltype(desc)>::field_count>{};
    if (out.record_keys() == RecordKeys::byte_order) {
      static constexpr auto order = detail::fields_in_key_order(desc, fields);
      detail::write_record_in_order(out, value, desc, order, fields);
      return;
    }
    detail::write_record(out, value, desc, fields);
  }
};

}  // namespace vantrel::json
