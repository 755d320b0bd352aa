#pragma once
// The outcome of reading a record: the record, or exactly one error line.

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vantrel::json {

// What kind of fault ended the reading. The hook endpoint answers syntax faults and early ends of
// input differently from faults of the record itself, so callers may need to tell them apart.
enum class ErrorCategory {
  syntax,  // malformed JSON
  eof,     // the input ended early
  data,    // well-formed JSON that does not fit the record (missing field, wrong type, …)
};

// One step of the path from the document's root to the value that failed.
struct PathStep {
  enum class Kind { key, index } kind;
  std::string key;        // for Kind::key: the object key (the field's primary key for a record)
  std::size_t index = 0;  // for Kind::index: the element's position
};

class ReadError {
 public:
  ReadError(std::string message, ErrorCategory category, std::size_t line, std::size_t column)
      : message_(std::move(message)), category_(category), line_(line), column_(column) {}
  // An error without a position (reading from an already parsed value).
  ReadError(std::string message, ErrorCategory category) : ReadError(std::move(message), category, 0, 0) {}

  // The bare message, such as "missing field `data`".
  const std::string& message() const { return message_; }
  ErrorCategory category() const { return category_; }
  bool has_position() const { return line_ != 0; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

  // Steps from the root to the failing value, outermost first. Only callers that show the path
  // (the hook endpoint) look at it; to_string() leaves it out.
  const std::vector<PathStep>& path() const { return path_; }
  // The path as "a.b[2].c"; empty when the failure is at the root.
  std::string path_text() const;

  // "{message} at line {line} column {column}", or the bare message when there is no position.
  std::string to_string() const;

  void prepend_path(PathStep step);
  void drop_position() { line_ = column_ = 0; }

 private:
  std::string message_;
  ErrorCategory category_;
  std::size_t line_;
  std::size_t column_;
  std::vector<PathStep> path_;
};

// A record or the error that prevented it. Reading never throws; the caller branches on this.
template <class T>
class ReadResult {
 public:
  ReadResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  ReadResult(ReadError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const ReadError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, ReadError> state_;
};

}  // namespace vantrel::json
