// UpdateResult: the value of an updater step or the English text of what
// stopped it.
//
// The updater's own failure texts ("Download request failed with status: 404")
// go into log lines only; the page receives one of the fixed Arabic messages
// of updater.h instead, so these texts are never shown to the user.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace hesto {

struct UpdateError {
  std::string text;
};

template <class T>
class [[nodiscard]] UpdateResult {
 public:
  UpdateResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  UpdateResult(UpdateError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Requires: ok().
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Requires: !ok().
  const UpdateError& error() const& { assert(!ok()); return std::get<1>(v_); }
  UpdateError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, UpdateError> v_;
};

template <>
class [[nodiscard]] UpdateResult<void> {
 public:
  UpdateResult() = default;
  UpdateResult(UpdateError error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  // Requires: !ok().
  const UpdateError& error() const& { assert(failed_); return error_; }
  UpdateError&& error() && { assert(failed_); return std::move(error_); }

 private:
  UpdateError error_;
  bool failed_ = false;
};

using UpdateStatus = UpdateResult<void>;

inline UpdateError update_error(std::string text) { return UpdateError{std::move(text)}; }

}  // namespace hesto
