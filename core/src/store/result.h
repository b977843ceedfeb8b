// Result<T>: the value of an operation or the CoreError that stopped it.
//
// Errors are values throughout the core; exceptions never cross an operation's
// boundary (the command service turns a stray one into INTERNAL). A Result is
// built implicitly from a T or from a CoreError, so a function can `return
// value;` or `return core_error(...);`. Result<void> carries no value.
//
// HESTO_TRY(expr) returns the error of a failed Result from the enclosing
// function; HESTO_TRY_ASSIGN(decl, expr) does the same and otherwise moves the
// value into `decl` (e.g. `HESTO_TRY_ASSIGN(auto row, load(id));`).
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "store/core_error.h"

namespace hesto {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(CoreError error) : v_(std::in_place_index<1>, std::move(error)) {}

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
  CoreError& error() & { assert(!ok()); return std::get<1>(v_); }
  const CoreError& error() const& { assert(!ok()); return std::get<1>(v_); }
  CoreError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, CoreError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(CoreError error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  // Requires: !ok().
  CoreError& error() & { assert(failed_); return error_; }
  const CoreError& error() const& { assert(failed_); return error_; }
  CoreError&& error() && { assert(failed_); return std::move(error_); }

 private:
  CoreError error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace hesto

#define HESTO_CONCAT_INNER(a, b) a##b
#define HESTO_CONCAT(a, b) HESTO_CONCAT_INNER(a, b)

#define HESTO_TRY(expr)                                       \
  do {                                                        \
    auto&& hesto_try_result_ = (expr);                        \
    if (!hesto_try_result_.ok())                              \
      return std::move(hesto_try_result_).error();            \
  } while (0)

#define HESTO_TRY_ASSIGN_IMPL(tmp, decl, expr)                \
  auto tmp = (expr);                                          \
  if (!tmp.ok()) return std::move(tmp).error();               \
  decl = std::move(tmp).value()

#define HESTO_TRY_ASSIGN(decl, expr) \
  HESTO_TRY_ASSIGN_IMPL(HESTO_CONCAT(hesto_try_, __LINE__), decl, expr)
