// Result<T>: the value of an operation or the CoreError that stopped it.
//
// Errors are values throughout the core; exceptions never cross an operation's
// boundary (the command service turns a stray one into INTERNAL). A Result is
// built implicitly from a T or from a CoreError, so a function can `return
// value;` or `return core_error(...);`. Result<void> carries no value. It is
// Expected (base/expected.h) with CoreError as the error.
//
// HESTO_TRY(expr) returns the error of a failed Result from the enclosing
// function; HESTO_TRY_ASSIGN(decl, expr) does the same and otherwise moves the
// value into `decl` (e.g. `HESTO_TRY_ASSIGN(auto row, load(id));`).
#pragma once

#include <utility>

#include "base/core_error.h"
#include "base/expected.h"

namespace hesto {

template <class T>
using Result = Expected<T, CoreError>;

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
