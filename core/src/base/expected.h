// Expected<T, E>: the value of a call or the error E that stopped it.
//
// The one value-or-error class behind every room's result type: Result<T>
// (CoreError, base/result.h), JsonResult<T> (JsonError, json/json_error.h),
// SqlResult<T> (SqliteFailure, store/sqlite_connection.h) and IoResult<T>
// (IoError, files/io_error.h) are aliases of it. It is built implicitly from
// a T or from an E, so a function can `return value;` or `return error;`.
// Expected<void, E> carries no value and is ok when default-built.
//
// Accessing value() of a failed Expected, or error() of an ok one, is a
// contract violation (checked by assert in debug builds).
//
// std::expected would serve, but it is C++23 and GCC 12 does not ship it.
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace hesto {

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Requires: ok().
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Requires: !ok().
  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  // The database layer's name for error() (SqlResult callers use it).
  E& failure() & { return error(); }
  const E& failure() const& { return error(); }
  E&& failure() && { return std::move(*this).error(); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Requires: !ok().
  E& error() & { assert(!ok()); return *error_; }
  const E& error() const& { assert(!ok()); return *error_; }
  E&& error() && { assert(!ok()); return std::move(*error_); }

  // The database layer's name for error().
  E& failure() & { return error(); }
  const E& failure() const& { return error(); }
  E&& failure() && { return std::move(*this).error(); }

 private:
  std::optional<E> error_;
};

}  // namespace hesto
