#pragma once

// Result<T>: a value or an AppError, for code whose callers routinely branch on the failure
// (lookups, checks that may legitimately fail) rather than let it travel to the process entry.
//
//   Result<Token> r = vault.read();
//   if (!r) log(r.error().diagnostic());
//   Token t = std::move(r).value();   // throws the AppError when r holds one
//
// Result<void> holds only the error or success: `return Result<void>::success();`.

#include <optional>
#include <utility>
#include <variant>

#include "errors/app_error.hpp"

namespace vantrel {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}         // NOLINT: implicit by design
  Result(AppError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // The value; throws the held AppError when there is none.
  T& value() & { return checked(); }
  const T& value() const& { return const_cast<Result*>(this)->checked(); }
  T&& value() && { return std::move(checked()); }

  T value_or(T fallback) const& { return ok() ? std::get<0>(state_) : std::move(fallback); }

  // The error; only meaningful when !ok().
  const AppError& error() const { return std::get<1>(state_); }

 private:
  T& checked() {
    if (!ok()) throw std::get<1>(state_);
    return std::get<0>(state_);
  }

  std::variant<T, AppError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  static Result success() { return Result(); }
  Result(AppError error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  // Throws the held AppError, if any.
  void value() const {
    if (error_) throw *error_;
  }
  const AppError& error() const { return *error_; }

 private:
  Result() = default;
  std::optional<AppError> error_;
};

}  // namespace vantrel
