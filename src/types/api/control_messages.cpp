#include "types/api/control_messages.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "text/white_space.hpp"

namespace vantrel::types::api {

json::ReadResult<ControlRequest> read_control_request(std::string_view bytes) {
  return json::read_bytes<ControlRequest>(bytes);
}

json::ReadResult<ControlResponse> read_control_response(std::string_view line) {
  return json::read_text<ControlResponse>(text::trim_white_space(line));
}

}  // namespace vantrel::types::api

namespace vantrel::json {

namespace {

using types::api::ControlRequest;
using types::api::ControlResponse;
using types::api::DaemonStatus;

// The tag words in declared order (also the order of the unknown-variant message).
constexpr std::array<std::string_view, 2> request_words{"status", "stop"};
constexpr std::array<std::string_view, 3> answer_words{"status", "stopping", "error"};
enum AnswerVariant : std::size_t { status_answer, stopping_answer, error_answer };

// The tag word at the cursor: a JSON string that is one of `words`.
std::size_t read_tag_word(Reader& in, std::span<const std::string_view> words) {
  int c = in.peek_past_whitespace();
  if (c == Reader::end_of_input) in.fail_at_next(Syntax::eof_value);
  if (c != '"') in.fail_invalid_type("variant identifier");
  in.advance();
  std::string text;
  in.read_string_body(text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == text) return i;
  }
  in.fail_data(detail::unknown_variant_message(text, words));
}

// An internally tagged value as read: which variant the tag names, and the compact text of the
// variant's data — the other members in their order (repeated keys kept, so that the data's own
// reader can refuse them), or, for the array form, the other elements.
struct TaggedValue {
  std::size_t variant = 0;
  std::string data_text;
};

class TaggedReader {
 public:
  TaggedReader(Reader& in, std::string_view tag, std::span<const std::string_view> words)
      : in_(in), tag_(tag), words_(words) {}

  TaggedValue read(std::string_view expected) {
    int c = in_.peek_past_whitespace();
    if (c == Reader::end_of_input) in_.fail_at_next(Syntax::eof_value);
    if (c != '{' && c != '[') in_.fail_invalid_type(expected);
    in_.enter_nesting();
    in_.advance();
    std::optional<std::size_t> variant = c == '{' ? read_members() : read_elements();
    in_.leave_nesting();
    if (!variant) in_.fail_data(fmt::format("missing field `{}`", tag_));
    return {*variant, data_.take()};
  }

 private:
  std::optional<std::size_t> read_members() {
    std::optional<std::size_t> variant;
    data_.begin_object();
    bool first = true;
    std::string scratch;
    while (in_.next_member(first)) {
      std::string key(in_.read_key_body(scratch));
      if (key == tag_) {
        if (variant) in_.fail_data_in_object(fmt::format("duplicate field `{}`", tag_));
        in_.expect_colon();
        variant = read_tag_word(in_, words_);
        continue;
      }
      in_.expect_colon();
      data_.key(key);
      copy_value();
    }
    in_.end_object();
    data_.end_object();
    return variant;
  }

  std::optional<std::size_t> read_elements() {
    bool first = true;
    if (!in_.next_element(first)) {
      in_.end_array();
      return std::nullopt;
    }
    std::size_t variant = read_tag_word(in_, words_);
    data_.begin_array();
    while (in_.next_element(first)) copy_value();
    in_.end_array();
    data_.end_array();
    return variant;
  }

  void copy_value() {
    nlohmann::json value;
    detail::read_json_value(in_, value);
    detail::write_json_value(data_, value);
  }

  Reader& in_;
  std::string_view tag_;
  std::span<const std::string_view> words_;
  Writer data_{Layout::compact};
};

// Reads a variant's data out of the text gathered by TaggedReader. Its faults are reported at the
// end of the whole tagged value, where the data was complete.
template <class T>
T read_variant_data(Reader& in, const std::string& data_text) {
  Reader data_in(data_text, Source::parsed_value);
  T value{};
  try {
    Codec<T>::read(data_in, value);
  } catch (ReadFailure& failure) {
    in.fail_data(failure.error.message());
  }
  return value;
}

// Writes the members of a record without its braces (the status answer's flat form).
template <Record T>
void write_members(Writer& out, const T& value) {
  std::apply(
      [&](const auto&... field) {
        ((out.key(field.key),
          detail::write_field_value<std::remove_cvref_t<decltype(field)>>(out, value.*field.member)),
         ...);
      },
      descriptor_of<T>.fields);
}

}  // namespace

void Codec<ControlRequest>::read(Reader& in, ControlRequest& out) {
  // Neither request carries data: members other than the tag are ignored.
  TaggedValue tagged = TaggedReader(in, "op", request_words).read("internally tagged enum ControlRequest");
  out = tagged.variant == 0 ? ControlRequest::Status : ControlRequest::Stop;
}

void Codec<ControlRequest>::write(Writer& out, ControlRequest value) {
  out.begin_object();
  out.key("op");
  out.string(request_words[value == ControlRequest::Status ? 0 : 1]);
  out.end_object();
}

void Codec<ControlResponse>::read(Reader& in, ControlResponse& out) {
  TaggedValue tagged = TaggedReader(in, "kind", answer_words).read("internally tagged enum ControlResponse");
  switch (tagged.variant) {
    case status_answer:
      out.answer = read_variant_data<DaemonStatus>(in, tagged.data_text);
      return;
    case stopping_answer:
      out.answer = ControlResponse::Stopping{};
      return;
    default:
      out.answer = read_variant_data<ControlResponse::Error>(in, tagged.data_text);
      return;
  }
}

void Codec<ControlResponse>::write(Writer& out, const ControlResponse& value) {
  out.begin_object();
  out.key("kind");
  if (const DaemonStatus* status = value.status()) {
    out.string(answer_words[status_answer]);
    write_members(out, *status);
  } else if (const ControlResponse::Error* error = value.error()) {
    out.string(answer_words[error_answer]);
    write_members(out, *error);
  } else {
    out.string(answer_words[stopping_answer]);
  }
  out.end_object();
}

}  // namespace vantrel::json
